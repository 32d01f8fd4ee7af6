#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace norvane {

/// An error of OpenSSL's in the category "norvane.tls", whose messages are for people. Codes below
/// 2^23 are results of verifying a certificate, the others are packed as OpenSSL packs them.
boost::system::error_code verifyError(long result);

/// The oldest error that OpenSSL keeps for this thread, which it forgets with all others; one of
/// the system's as that.
boost::system::error_code takeTlsError();

} // namespace norvane
