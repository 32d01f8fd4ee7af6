#pragma once

#include "nvexception.h"

namespace norvane {

/// The one type that the token system throws for failures that it detects itself. Failures of
/// sockets are boost::system::system_error instead.
class TokenException : public NVException {
public:
    using NVException::NVException;
};

} // namespace norvane
