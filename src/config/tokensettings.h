#pragma once

#include "configfile.h"

#include <string>
#include <vector>

namespace norvane {

/// Where a server's leases are kept: lost with the process, in a file of this machine, or in an
/// etcd cluster that several servers share.
enum class Leases { memory, file, etcd };

/// The settings of the token system. One file serves both ends.
class TokenSettings : public ConfigFile {
public:
    /// Reads the file; throws what ConfigFile::parse() throws.
    explicit TokenSettings(const std::string& fileName);

    /// PORT: where the server listens and a client connects; 7462 where it is missing. Not checked:
    /// a caller keeps its low 16 bits.
    int getPort() const;

    /// The same for who does not want to reach another port: throws TokenException where it is not
    /// a number from 1 to 65535 in decimal digits.
    unsigned short getCheckedPort() const;

    /// TOKEN_SERVER: the server's host name or address, without a port, for clients. Throws
    /// TokenException where it is missing.
    std::string getTokenServer() const;

    /// NB_TOKENS: the size of the server's pool, 0 to 65535 in decimal digits. Throws
    /// TokenException where it is missing or anything else.
    unsigned short getNbTokens() const;

    /// STRICT: whether the server is to go beyond what it has always done; no where it is missing.
    /// Throws TokenException where it is neither yes nor no.
    bool isStrict() const;

    /// LEASES: where leases are kept; in memory where it is missing. Throws TokenException where it
    /// is none of the three, or where what it requires is missing: LEASES_FILE; or ETCD_ENDPOINTS,
    /// ETCD_PREFIX and one of ADVERTISE and LISTEN.
    Leases getLeases() const;

    /// LEASES_FILE: that file. Throws TokenException where it is missing or empty.
    std::string getLeasesFile() const;

    /// LISTEN: the local IPv4 address on which the server listens; empty, which stands for all,
    /// where it is missing. Throws TokenException where it is no IPv4 address.
    std::string getListen() const;

    /// ETCD_ENDPOINTS: where the members of the etcd cluster are, as parseEtcdEndpoints() reads it.
    /// Throws TokenException where it is missing or empty.
    std::string getEtcdEndpoints() const;

    /// ETCD_PREFIX: what the names of the pool's keys in etcd begin with. Throws TokenException
    /// where it is missing, does not begin with "/" or ends with one.
    std::string getEtcdPrefix() const;

    /// ETCD_CACERT, ETCD_CERT, ETCD_KEY: names of files for https; empty where they are missing.
    /// Each throws TokenException where it is there and empty.
    std::string getEtcdCaCert() const;
    std::string getEtcdCert() const;
    std::string getEtcdKey() const;

    /// ADVERTISE: the host name or address, without a port, under which the other servers of the
    /// pool reach this one; where it is missing LISTEN, or with TLS_PORT TLS_LISTEN, if that is a
    /// single address. Throws
    /// TokenException where there is neither, or where it cannot be one.
    std::string getAdvertise() const;

    /// ADMIN_PORT: the TCP port at which the server shows itself; 0, which stands for none, where
    /// it is missing. Throws TokenException where it is not a number from 1 to 65535.
    unsigned short getAdminPort() const;

    /// ADMIN_LISTEN: the local IPv4 address of that port; 127.0.0.1 where it is missing. Throws
    /// TokenException where it is no IPv4 address.
    std::string getAdminListen() const;

    /// ADMIN_HOSTS: the host names under which that port may be asked, besides those that the
    /// machine knows as its own; commas and blanks part them. None where it is missing. Throws
    /// TokenException where there is none in it, or what cannot be one.
    std::vector<std::string> getAdminHosts() const;

    /// LABELS: whether holders may label their leases; no where it is missing. Throws
    /// TokenException where it is neither yes nor no.
    bool takesLabels() const;

    /// QUEUE: whether clients may wait for a token in a line; no where it is missing. Throws
    /// TokenException where it is neither yes nor no.
    bool hasQueue() const;

    /// EVENT_LOG: the file that events are written to; empty, which stands for none, where it is
    /// missing or empty.
    std::string getEventLog() const;

    /// TLS_PORT: the TCP port at which the server speaks TLS, and to which its clients and the
    /// servers of its pool then connect; 0, which stands for no TLS, where it is missing. Throws
    /// TokenException where it is not a number from 1 to 65535.
    unsigned short getTlsPort() const;

    /// TLS_LISTEN: the local IPv4 address of that port; empty, which stands for all, where it is
    /// missing. Throws TokenException where it is no IPv4 address.
    std::string getTlsListen() const;

    /// TLS_CERT, TLS_KEY: names of PEM files, the server's own certificate, a chain allowed, and
    /// its key. Each throws TokenException where it is missing or empty.
    std::string getTlsCert() const;
    std::string getTlsKey() const;

    /// TLS_CLIENT_CA: name of a PEM file, the certificates of the authorities one of which must
    /// have signed a client's certificate; empty, which stands for clients without one, where it is
    /// missing. Throws TokenException where it is there and empty: nobody means that all may come.
    std::string getTlsClientCa() const;

    /// TLS_CA: the same for what a server is verified with; empty, which stands for the authorities
    /// that the system trusts, where it is missing. Throws likewise.
    std::string getTlsCa() const;

    /// TLS_CLIENT_CERT, TLS_CLIENT_KEY: names of PEM files, a client's own certificate and its key;
    /// empty where they are missing. Each throws likewise.
    std::string getTlsClientCert() const;
    std::string getTlsClientKey() const;

    /// Throws TokenException if there is a key that neither the server nor its clients know, if
    /// PORT is not a number from 1 to 65535 in decimal digits, or if TOKEN_SERVER is empty.
    void checkAll() const;

    /// Throws TokenException if a key is empty whose value leases, etcd, TLS or the admin port
    /// depend on, whether or not it is in use. Returns the names of the others that are empty and
    /// count as missing.
    std::vector<std::string> checkEmpty() const;

private:
    /// The value; empty where it is missing.
    std::string getOptional(const std::string& key) const;
    /// The value, or where the key may be missing an empty one; a refusal in the name of the
    /// function where it is there and empty.
    std::string getFilled(const std::string& key, const char* function) const;
    std::string getFilledOptional(const std::string& key, const char* function) const;
    /// Whether the value is yes; a refusal in the name of the function where it is neither that nor
    /// no.
    bool isYes(const std::string& key, const char* function) const;
    /// The value, or the one for where it is missing; a refusal likewise where it is no IPv4
    /// address.
    std::string getAddress(const std::string& key, const std::string& missing,
                           const char* function) const;
    /// The value of a port that is not open unless it is set, 0 then; a refusal likewise.
    unsigned short getExtraPort(const std::string& key, const char* function) const;
    /// The value in decimal digits, from least to 65535, or a refusal in the name of the function.
    unsigned short getNumber(const std::string& key, unsigned short least,
                             const char* function) const;
    [[noreturn]] void refuse(const std::string& key, const std::string& reason,
                             const char* function) const;
};

} // namespace norvane
