#include "process.h"

#include "becomes.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <pty.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace norvane {

namespace {

/// In the environment of all that a process has started, with the name of its output.
const char* const mark = "NORVANE_TEST";

/// Kills every process with that output in its environment; whether there was one.
bool killMarked(const std::string& output) {
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const pid_t id = std::atoi(entry.path().filename().c_str());
        const std::string environment = readFile(entry.path() / "environ");
        if (id > 0 && environment.find(mark + ("=" + output)) != std::string::npos)
            found = kill(id, SIGKILL) == 0 || found;
    }
    return found;
}

} // namespace

std::string readFile(const std::string& name) {
    std::ifstream file(name);
    return {std::istreambuf_iterator<char>(file), {}};
}

TemporaryFile::TemporaryFile(const std::string& content)
    : name(testing::TempDir() + "norvane-file-XXXXXX") {
    close(mkstemp(name.data()));
    std::ofstream(name) << content;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : name(std::exchange(other.name, {})) {}

TemporaryFile::~TemporaryFile() { unlink(name.c_str()); }

void sendSignal(pid_t id, int number) {
    if (id <= 0)
        throw std::invalid_argument("No process has the id " + std::to_string(id));
    kill(id, number);
    if (number != SIGSTOP)
        return;
    // Its threads stop one after the other, and may go on for a moment. Of who is no child of ours
    // nobody can tell.
    const auto hasStopped = [id] {
        siginfo_t stopped{};
        const int flags = WSTOPPED | WNOHANG | WNOWAIT;
        return waitid(P_PID, static_cast<id_t>(id), &stopped, flags) != 0 || stopped.si_pid == id;
    };
    EXPECT_TRUE(becomes(hasStopped));
}

Process::Process(const std::vector<std::string>& command,
                 const std::vector<std::string>& environment, int* terminal, int inherited) {
    std::vector<char*> arguments;
    arguments.reserve(command.size() + 1);
    for (const auto& word : command)
        arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    id = terminal == nullptr ? fork() : forkpty(terminal, nullptr, nullptr, nullptr);
    if (id < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (id != 0)
        return;
    prctl(PR_SET_PDEATHSIG, SIGKILL); // a test that crashes destroys nothing
    if (terminal == nullptr) {
        setpgid(0, 0);
        dup2(open(out.name.c_str(), O_WRONLY), STDOUT_FILENO);
        dup2(open(err.name.c_str(), O_WRONLY), STDERR_FILENO);
    }
    for (const int number : {SIGINT, SIGQUIT}) // ignored where the tests run in the background
        std::signal(number, SIG_DFL);
    // The test's servers are none of its business. What is handed over is duplicated twice: onto
    // itself it would stay one that closes.
    constexpr int first = STDERR_FILENO + 1;
    close_range(inherited < 0 ? first : dup2(dup(inherited), first) + 1, ~0U, 0);
    for (const auto& variable : environment)
        putenv(const_cast<char*>(variable.c_str()));
    setenv(mark, out.name.c_str(), 1);
    execvp(arguments[0], arguments.data());
    _exit(127);
}

Process::Process(Process&& other) noexcept
    : id(std::exchange(other.id, 0)), out(std::move(other.out)), err(std::move(other.err)) {}

Process::~Process() {
    if (id <= 0)
        return;
    kill(id, SIGKILL);
    waitpid(id, nullptr, 0);
    while (killMarked(out.name)) // until none is left that might just be starting another
        usleep(1000);
}

bool Process::waitForOutput(const std::string& wanted) const {
    return becomes([&] { return output().find(wanted) != std::string::npos; });
}

int Process::wait() const {
    // It is left to the destructor to be reaped: until then its id is nobody else's.
    siginfo_t end{};
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(id), &end, WEXITED | WNOWAIT), 0);
    return end.si_code == CLD_EXITED ? end.si_status : -end.si_status;
}

bool catches(const Process& process, int signal) {
    const std::string status = readFile("/proc/" + std::to_string(process.id) + "/status");
    const auto caught = std::stoull(status.substr(status.find("SigCgt:") + 7), nullptr, 16);
    return (caught & 1ULL << (signal - 1)) != 0;
}

} // namespace norvane
