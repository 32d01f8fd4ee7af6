#pragma once

#include <atomic>
#include <mutex>
#include <openssl/ssl.h>
#include <string>
#include <sys/types.h>

namespace norvane::bench {

/// Where a server's certificate and key are, in PEM format.
struct Certificate {
    std::string certificate;
    std::string key;
};

/// One for this machine, ECDSA on P-256, made by the openssl command; ends the benchmark if that
/// fails. It goes with the process.
const Certificate& getCertificate();

/// The clients of one server over TLS 1.3. They take any certificate of it. On any thread.
class TlsClients {
public:
    /// resumes: whether each comes with the last ticket that one of them was given.
    explicit TlsClients(bool resumes);
    TlsClients(const TlsClients&) = delete;
    TlsClients& operator=(const TlsClients&) = delete;
    ~TlsClients();

    /// How many have come with a ticket, and without one, and have gone.
    int getResumed() const { return resumed; }
    int getFull() const { return full; }

private:
    friend class TlsEnd;

    static int keepTicket(SSL* ssl, SSL_SESSION* ticket);

    SSL_CTX* const context;
    std::mutex mutex;
    SSL_SESSION* last = nullptr;
    std::atomic<int> resumed{0};
    std::atomic<int> full{0};
};

/// A client's end of a TLS connection; both others must outlive it. It waits where the descriptor
/// does.
class TlsEnd {
public:
    TlsEnd(TlsClients& clients, int descriptor);
    TlsEnd(const TlsEnd&) = delete;
    TlsEnd& operator=(const TlsEnd&) = delete;
    ~TlsEnd();

    /// Goes on with the handshake, and then sends what is left; false if the server has hung up.
    bool proceed();
    bool isOpen() const;
    /// Sends all as soon as the handshake is done, which receive() goes on with.
    bool send(const std::string& text);
    /// As recv() does, also where nothing has arrived.
    ssize_t receive(char* bytes, std::size_t size);
    /// Tells the server that nothing more comes.
    void sendEnd();

private:
    bool isWaiting(int result) const;

    TlsClients& clients;
    SSL* const ssl;
    std::string unsent;
};

} // namespace norvane::bench
