#pragma once

#include "client/boundedsocket.h"
#include "client/limit.h"
#include "client/tlscredentials.h"

#include <boost/asio/buffer.hpp>

namespace norvane {

/// A client's end of TLS on a connected socket. Like a BoundedSocket's its operations wait until a
/// deadline or an interruption at most, and none of them raises SIGPIPE.
class TlsSocket {
public:
    using Socket = BoundedSocket::Socket;

    /// The socket stays the caller's and must outlive this object. The server has to prove that it
    /// is the host.
    TlsSocket(SSL_CTX& context, Socket& socket, const std::string& host);
    TlsSocket(const TlsSocket&) = delete;
    TlsSocket& operator=(const TlsSocket&) = delete;

    void setLimit(const Limit& now) { limit = now; }

    /// With a session of a connection before, which a server may not want to continue.
    void handshake(SSL_SESSION* session, boost::system::error_code& error);

    /// As much of the first buffer as there is, or as goes.
    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& error) {
        const boost::asio::mutable_buffer buffer(*boost::asio::buffer_sequence_begin(buffers));
        return read(buffer, error);
    }
    template <typename Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& error) {
        const boost::asio::const_buffer buffer(*boost::asio::buffer_sequence_begin(buffers));
        return write(buffer, error);
    }

    /// Tells the server that nothing follows, if that can be done without waiting. Returns what a
    /// later connection can continue; null if there is none.
    TlsSessionPtr close();

private:
    friend struct SocketBio;

    BoundedSocket getBounded() const { return {socket, limit.deadline, limit.interruption}; }
    std::size_t read(const boost::asio::mutable_buffer& buffer, boost::system::error_code& error);
    std::size_t write(const boost::asio::const_buffer& buffer, boost::system::error_code& error);
    /// Makes OpenSSL ask for the certificate of that host, name or address; false if it cannot be.
    bool expectHost(const std::string& host);
    /// What an operation with that result has failed of.
    boost::system::error_code errorOf(int result);

    Socket& socket;
    Limit limit;
    TlsPtr ssl;
    boost::system::error_code failure; ///< of the socket
    bool hasFailed = false;
};

} // namespace norvane
