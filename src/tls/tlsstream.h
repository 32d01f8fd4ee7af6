#pragma once

#include "tls/tlscontext.h"

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <openssl/types.h>
#include <string>
#include <string_view>

namespace norvane {

/// The encryption of one connection, which does what its socket allows at once and never waits. It
/// takes far less memory than boost::asio::ssl::stream, which has buffers of its own.
///
/// Errors are the socket's: would_block where it has to be waited for, eof at the end of the other
/// end's stream, whether that was told or not; or those of boost::asio::error::get_ssl_category().
class TlsStream : boost::noncopyable {
public:
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                    boost::asio::io_service::executor_type>;

    /// The socket must outlive it, and not block; the context need not. A client verifies that the
    /// server has this host name or address. Throws std::bad_alloc.
    TlsStream(const TlsContext& context, Socket& socket, const std::string& host = "");
    ~TlsStream();

    /// Goes on with the handshake, for some kilobytes of what has arrived; no error: it is done.
    void handshake(boost::system::error_code& error);
    bool isOpen() const { return open; }
    /// Whether anything has been sent.
    bool hasAnswered() const { return answered; }

    // From then on.

    /// Reads what there is, of no more than one record.
    std::size_t read(const boost::asio::mutable_buffer& bytes, boost::system::error_code& error);
    /// Whether there is something to read, which is left there: no error then.
    void peek(boost::system::error_code& error);
    /// Writes all, or fails: then nothing can be written any more.
    void write(std::string_view bytes, boost::system::error_code& error);
    /// Tells the other end that nothing more comes, if that can be told.
    void sendEnd();

    /// Whether there is something to go on with that the socket knows nothing of.
    bool hasPending() const;
    /// What an operation waits for that would block.
    Socket::wait_type getAwaited() const { return awaited; }

    /// What is wrong with the other end's certificate; empty if nothing is known to be.
    std::string getDistrust() const;
    /// Whether the other end came with a ticket.
    bool isResumed() const;
    /// The common name in the other end's certificate, as showName() shows it, up to so many
    /// bytes; empty if there is none.
    std::string getPeerName(std::size_t mostBytes) const;

private:
    /// What the library reads and writes with, in its words.
    struct Bio;

    void begin();
    boost::system::error_code explain(int result);

    Socket& socket;
    SSL* const ssl;
    boost::system::error_code failure; ///< the socket's
    std::size_t budget = 0;            ///< how many bytes the operation may still read
    Socket::wait_type awaited = Socket::wait_read;
    bool blocked = false;
    bool open = false;
    bool answered = false;
    bool broken = false;
};

} // namespace norvane
