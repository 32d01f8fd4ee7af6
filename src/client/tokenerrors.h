#pragma once

#include "../base/tokenexception.h"

#include <boost/system/error_code.hpp>

namespace norvane {

/// The server answered "-ERR": it has understood and will not. Its words are the explanation, with
/// the blank that precedes them. A take is refused while all tokens are taken: " No token
/// available. Please wait.".
class TokenRefused : public TokenException {
public:
    using TokenException::TokenException;
};

/// cancelWait() has ended the wait for a token; none is held.
class WaitCancelled : public TokenException {
public:
    using TokenException::TokenException;
};

/// No connection to the server came about.
class ServerNotReached : public TokenException {
public:
    /// As TokenException's; why: what getReason() returns.
    ServerNotReached(const std::string& file, int line, const std::string& function,
                     const std::string& words, const boost::system::error_code& why)
        : TokenException(file, line, function, words), reason(why) {}

    /// Why, as the last of the host's addresses answered, or else the resolver: for example
    /// boost::asio::error::connection_refused, timed_out or host_not_found; with TLS also what is
    /// wrong with a certificate, in the category "norvane.tls".
    const boost::system::error_code& getReason() const { return reason; }

private:
    boost::system::error_code reason;
};

} // namespace norvane
