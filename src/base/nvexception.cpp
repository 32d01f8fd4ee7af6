#include "base/nvexception.h"

namespace norvane {

NVException::NVException(const std::string& fileName, int lineNumber,
                         const std::string& functionName, const std::string& explanation)
    : fileName(fileName), functionName(functionName), lineNumber(lineNumber),
      explanation(explanation), message("ERROR [function " + functionName + "]: " + explanation) {}

NVException::~NVException() = default;

const char* NVException::what() const noexcept { return message.c_str(); }

} // namespace norvane
