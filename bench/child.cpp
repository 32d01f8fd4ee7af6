#include "child.h"

#include "connection.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace norvane::bench {

Child::Child(const std::vector<std::string>& command, unsigned short port,
             const std::string& output, const std::vector<std::string>& environment)
    : port(port), id(fork()) {
    if (id < 0)
        fail("no process for " + command[0]);
    if (id == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        pinTo(0);
        std::vector<char*> arguments;
        arguments.reserve(command.size() + 1);
        for (const auto& word : command)
            arguments.push_back(const_cast<char*>(word.c_str()));
        arguments.push_back(nullptr);
        for (const auto& variable : environment)
            putenv(const_cast<char*>(variable.c_str()));
        dup2(open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
        execvp(arguments[0], arguments.data());
        std::cerr << "Cannot run " << command[0] << std::endl;
        _exit(EXIT_FAILURE);
    }
    for (int tries = 0; tries < 500; ++tries) {
        if (Connection(port).isOpen())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fail(command[0] + " does not accept connections");
}

Child::~Child() {
    kill(id, SIGKILL);
    waitpid(id, nullptr, 0);
}

double Child::cpuSeconds() const {
    clockid_t clock{};
    timespec time{};
    if (clock_getcpuclockid(id, &clock) != 0 || clock_gettime(clock, &time) != 0)
        fail("a server has ended");
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

double Child::residentBytes() const {
    std::ifstream statm("/proc/" + std::to_string(id) + "/statm");
    double total = 0;
    double resident = 0;
    if (!(statm >> total >> resident))
        fail("a server has ended");
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void pinTo(int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<unsigned>(processor), &set);
    // Where there is one processor only, all share it: the figures say how many there are.
    sched_setaffinity(0, sizeof set, &set);
}

void raiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void fail(const std::string& reason) {
    std::cerr << "The benchmark fails: " << reason << std::endl;
    std::exit(EXIT_FAILURE);
}

} // namespace norvane::bench
