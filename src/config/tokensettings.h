#pragma once

#include "configfile.h"

namespace norvane {

/// The settings of the token system. One file serves both ends.
class TokenSettings : public ConfigFile {
public:
    /// Reads the file; throws what ConfigFile::parse() throws.
    explicit TokenSettings(const std::string& fileName);

    /// PORT: where the server listens and a client connects; 7462 where it is missing. Not checked:
    /// a caller keeps its low 16 bits.
    int getPort() const;

    /// TOKEN_SERVER: the server's host name or address, without a port, for clients. Throws
    /// TokenException where it is missing.
    std::string getTokenServer() const;

    /// NB_TOKENS: the size of the server's pool, 0 to 65535 in decimal digits. Throws
    /// TokenException where it is missing or anything else.
    unsigned short getNbTokens() const;
};

} // namespace norvane
