#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace norvane {

/// The file's whole content.
std::string readFile(const std::string& name);

/// A file with this content that goes with the object.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& content = "");
    TemporaryFile(TemporaryFile&& other) noexcept;
    ~TemporaryFile();

    std::string name;
};

/// kill() for a single process. Throws where the id is not above 0: that would mean many.
void sendSignal(pid_t id, int number);

/// A child process and all that it starts: killed with the object, whatever their process groups.
class Child {
public:
    Child(Child&& other) noexcept;
    ~Child();

    pid_t id = 0; ///< 0 in the child, and if it has been moved from

protected:
    Child();
    /// fork: fork(), or what does its work. Throws std::system_error where that fails.
    void start(const std::function<pid_t()>& fork);
    /// To be called in the child: becomes the program.
    [[noreturn]] void execute(const std::vector<std::string>& command) const;

private:
    std::string mark; ///< in the environment of all that it starts
};

/// A program run by a test, in a process group of its own.
class Process : public Child {
public:
    /// environment: NAME=VALUE, added to the test's own.
    explicit Process(const std::vector<std::string>& command,
                     const std::vector<std::string>& environment = {});

    /// What the program and its children have written so far.
    std::string output() const { return readFile(out.name); }
    std::string errors() const { return readFile(err.name); }
    /// Waits up to 10 seconds for the text on the program's standard output.
    bool waitForOutput(const std::string& wanted) const;
    /// Waits for the end: the exit status, or minus the number of the signal that ended it.
    int wait() const;
    void signal(int number) const { sendSignal(id, number); }

private:
    TemporaryFile out;
    TemporaryFile err;
};

} // namespace norvane
