#pragma once

#include "../config/tokensettings.h"
#include "hosttokenclient.h"

#include <boost/smart_ptr/shared_ptr.hpp>

namespace norvane {

/// The client that the settings ask for, of the server TOKEN_SERVER: a TlsTokenClient of its
/// TLS_PORT where that is set, with TLS_CA, TLS_CLIENT_CERT and TLS_CLIENT_KEY; else a
/// TcpTokenClient of its PORT.
///
///     const auto client = createTokenClient(TokenSettings("tokenserver.cfg"));
///     TokenGuard token(*client);
///
/// Like any other it must not be destroyed while it holds a token: the guard goes first.
///
/// Throws TokenException for settings that are missing, wrong or half of a pair, and for files that
/// cannot be used (see TlsTokenClient); and what the constructors throw.
boost::shared_ptr<HostTokenClient> createTokenClient(const TokenSettings& settings);

} // namespace norvane
