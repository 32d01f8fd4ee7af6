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

    /// STRICT: whether the server is to go beyond what it has always done; no where it is missing.
    /// Throws TokenException where it is neither yes nor no.
    bool isStrict() const;

    /// LEASES: whether leases are kept in a file, not in memory only; no where it is missing.
    /// Throws TokenException where it is neither file nor memory, or where LEASES_FILE is missing.
    bool keepsLeases() const;

    /// LEASES_FILE: that file. Throws TokenException where it is missing.
    std::string getLeasesFile() const;

    /// LISTEN: the local IPv4 address on which the server listens; empty, which stands for all,
    /// where it is missing. Throws TokenException where it is no IPv4 address.
    std::string getListen() const;

    /// Throws TokenException if there is a key that neither the server nor its clients know, or if
    /// PORT is not a number from 1 to 65535 in decimal digits.
    void checkAll() const;

private:
    /// Whether the value is the one that stands for yes, not the one for no; no where it is
    /// missing, a refusal in the name of the function where it is neither.
    bool getChoice(const std::string& key, const std::string& yes, const std::string& no,
                   const char* function) const;
    /// The value in decimal digits, from least to 65535, or a refusal in the name of the function.
    unsigned short getNumber(const std::string& key, unsigned short least,
                             const char* function) const;
    [[noreturn]] void refuse(const std::string& key, const std::string& reason,
                             const char* function) const;
};

} // namespace norvane
