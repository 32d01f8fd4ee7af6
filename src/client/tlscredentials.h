#pragma once

#include "base/tokenexception.h"
#include "client/errand.h"

#include <array>
#include <ctime>
#include <memory>
#include <openssl/ssl.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <tuple>

namespace norvane {

/// Frees what OpenSSL has allocated.
struct TlsDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
    void operator()(SSL* connection) const { SSL_free(connection); }
};
using TlsContextPtr = std::unique_ptr<SSL_CTX, TlsDeleter>;
using TlsSessionPtr = std::unique_ptr<SSL_SESSION, TlsDeleter>;
using TlsPtr = std::unique_ptr<SSL, TlsDeleter>;

/// The files that a client verifies servers with and proves itself by.
class TlsCredentials {
public:
    /// Tells two states of a file apart: device, number, size, time of change.
    using State = std::tuple<dev_t, ino_t, off_t, time_t, long>;

    /// Each reads its files, and throws TokenException where they are of no use, with nothing
    /// changed.
    void setCaFile(const std::string& file);
    void setCertificate(const std::string& certificate, const std::string& key);

    /// Reads the files where they are others than when they were last read: returns whether they
    /// are. Where they are of no use, or not read in a quarter of the time, or no thread can begin
    /// to do that, those of before stay, for another attempt next time, as they are being renewed;
    /// where there are none, throws TokenException, and ServerNotReached where they are not read in
    /// time.
    bool update(const Limit& limit);

    /// Of the last update().
    SSL_CTX& getContext() const { return *context; }

private:
    using States = std::array<State, 3>;

    struct Files {
        States look() const;
        TlsContextPtr makeContext() const;

        std::string ca; ///< empty: the system's
        std::string certificate;
        std::string key;
    };
    struct Content {
        TlsContextPtr context; ///< null where there is nothing new
        States states;         ///< of the files before
        std::optional<TokenException> failure;
    };

    static Content read(const Files& files, const std::optional<States>& known);
    /// What an errand reads within the limit.
    Content fetch(const Limit& limit);
    /// Forgets what was read.
    void reset();

    Files files;
    TlsContextPtr context;
    States states; ///< of the files when the context was made
    /// A file may take for ever, on a network that is cut off, and already a look at it. There is
    /// never a second errand.
    std::optional<Errand<Content>> errand;
};

} // namespace norvane
