#include "process.h"

#include "becomes.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace norvane {

Process::Process(const std::vector<std::string>& command,
                 const std::vector<std::string>& environment)
    : directory(testing::TempDir() + "norvane-process-XXXXXX") {
    EXPECT_NE(mkdtemp(directory.data()), nullptr);
    std::vector<char*> arguments;
    arguments.reserve(command.size() + 1);
    for (const auto& word : command)
        arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    id = fork();
    if (id != 0)
        return;
    setpgid(0, 0);
    dup2(creat((directory + "/out").c_str(), 0600), STDOUT_FILENO);
    dup2(creat((directory + "/err").c_str(), 0600), STDERR_FILENO);
    close_range(STDERR_FILENO + 1, ~0U, 0); // the test's servers are none of its business
    for (const auto& variable : environment)
        putenv(const_cast<char*>(variable.c_str()));
    execvp(arguments[0], arguments.data());
    _exit(127);
}

Process::Process(Process&& other) noexcept
    : id(std::exchange(other.id, 0)), directory(std::move(other.directory)), waited(other.waited) {}

Process::~Process() {
    if (id == 0)
        return;
    kill(-id, SIGKILL);
    if (!waited)
        waitpid(id, nullptr, 0);
    unlink((directory + "/out").c_str());
    unlink((directory + "/err").c_str());
    rmdir(directory.c_str());
}

std::string Process::output() const { return readFile(directory + "/out"); }

std::string Process::errors() const { return readFile(directory + "/err"); }

bool Process::waitForOutput(const std::string& wanted) const {
    return becomes([&] { return output().find(wanted) != std::string::npos; });
}

int Process::wait() {
    int status = 0;
    waitpid(id, &status, 0);
    waited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

void Process::signal(int number) const { kill(id, number); }

std::string readFile(const std::string& name) {
    std::stringstream content;
    content << std::ifstream(name).rdbuf();
    return content.str();
}

TemporaryFile::TemporaryFile(const std::string& content)
    : name(testing::TempDir() + "norvane-file-XXXXXX") {
    close(mkstemp(name.data()));
    std::ofstream(name) << content;
}

TemporaryFile::~TemporaryFile() { unlink(name.c_str()); }

} // namespace norvane
