#pragma once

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

/// A program run by a test, in a process group of its own. It is killed with the object, and so is
/// all that it has started, whatever process group that is in.
class Process {
public:
    /// environment: NAME=VALUE, added to the test's own. terminal: where to put the descriptor of
    /// the program's terminal, which it has then instead of files for its output. inherited: a
    /// descriptor of the test's that the program has as the first after the standard ones. Throws
    /// std::system_error where there is no process to be had.
    explicit Process(const std::vector<std::string>& command,
                     const std::vector<std::string>& environment = {}, int* terminal = nullptr,
                     int inherited = -1);
    Process(Process&& other) noexcept;
    ~Process();

    /// What the program and its children have written so far.
    std::string output() const { return readFile(out.name); }
    std::string errors() const { return readFile(err.name); }
    /// Waits up to 10 seconds for the text on the program's standard output.
    bool waitForOutput(const std::string& wanted) const;
    /// Waits for the end: the exit status, or minus the number of the signal that ended it.
    int wait() const;
    void signal(int number) const { sendSignal(id, number); }

    pid_t id = 0; ///< 0 if it has been moved from

private:
    TemporaryFile out;
    TemporaryFile err;
};

/// Whether the program has a handler for the signal.
bool catches(const Process& process, int signal);

} // namespace norvane
