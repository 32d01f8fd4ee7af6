#pragma once

#include <exception>
#include <string>

namespace norvane {

/// A failure that the token system detected: where, and what in plain language.
///
/// Immutable; all strings are its own. Code throws TokenException and catches either of the two by
/// reference, or std::exception where the composed message is enough.
class NVException : public std::exception {
public:
    /// fileName and lineNumber: the place of the throw (__FILE__, __LINE__); functionName: bare,
    /// without class or namespace (__func__); explanation: one sentence without any prefix.
    NVException(const std::string& fileName, int lineNumber, const std::string& functionName,
                const std::string& explanation);
    ~NVException() override;

    /// The same text as getMessage(), valid as long as the exception lives.
    const char* what() const noexcept override;

    // The references are valid as long as the exception lives.
    const std::string& getFileName() const { return fileName; }
    int getLineNumber() const { return lineNumber; }
    const std::string& getFunctionName() const { return functionName; }
    /// The explanation alone: what a client is shown behind "-ERR".
    const std::string& getExplanation() const { return explanation; }
    /// "ERROR [function " functionName "]: " explanation. File and line are left to their getters.
    const std::string& getMessage() const { return message; }
    /// The same as getMessage().
    const std::string& toString() const { return message; }

private:
    std::string fileName;
    std::string functionName;
    int lineNumber;
    std::string explanation;
    std::string message;
};

} // namespace norvane
