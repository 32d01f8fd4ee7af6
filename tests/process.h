#pragma once

#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

namespace norvane {

/// A program run by a test, in a process group of its own that is killed at the end.
class Process {
public:
    /// environment: NAME=VALUE, added to the test's own.
    explicit Process(const std::vector<std::string>& command,
                     const std::vector<std::string>& environment = {});
    Process(Process&& other) noexcept;
    ~Process();

    /// What the program and its children have written so far.
    std::string output() const;
    std::string errors() const;
    /// Waits up to 10 seconds for the text on the program's standard output.
    bool waitForOutput(const std::string& wanted) const;
    /// Waits for the end: the exit status, or minus the number of the signal that ended it.
    int wait();
    void signal(int number) const;

    pid_t id = 0; ///< 0 if it has been moved from

private:
    std::string directory;
    bool waited = false;
};

/// The file's whole content.
std::string readFile(const std::string& name);

/// A file with this content that goes with the object.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& content = "");
    ~TemporaryFile();

    std::string name;
};

} // namespace norvane
