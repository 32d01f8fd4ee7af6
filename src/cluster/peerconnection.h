#pragma once

#include "cluster/forwardtarget.h"
#include "server/turns.h"
#include "tls/tls.h"
#include "tls/tlsstream.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/smart_ptr/scoped_ptr.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <functional>
#include <string>

namespace norvane {

/// What the servers of a pool connect to each other with, by TLS.
struct PeerTls {
    Tls tls;
    Turns& turns; ///< of the steps of handshakes
};

/// A connection to another server of the pool: a line there, a line back. It lives in a shared
/// pointer only: what is pending has one too.
class PeerConnection : public boost::enable_shared_from_this<PeerConnection>, boost::noncopyable {
public:
    /// Gets the reply with its line feed; empty if there is none: the connection is of no use any
    /// more.
    using Handler = std::function<void(const std::string& reply)>;

    /// TLS: null for a connection that is not encrypted; it must outlive this.
    PeerConnection(boost::asio::io_service& ioService, PeerTls* tls);

    /// Connects and sends the first line, without a limit of its own. The handler is called later,
    /// once, unless close() comes before.
    void open(const ForwardTarget& target, std::string line, Handler handler);
    /// Sends another line, when the reply to the one before has come.
    void exchange(std::string line, Handler handler);
    /// Tells the other server that nothing more comes, while its reply still may.
    void sendEnd();
    /// Closes the connection; no handler is called any more.
    void close();

    /// Why there was no reply, if there is more to tell than that.
    const std::string& getFailure() const { return failure; }

private:
    using Step = void (PeerConnection::*)();

    void write();
    void read();
    void finish(const std::string& reply);
    /// Gives the handler the first line that has been read.
    void finishLine(std::size_t size);

    // Where it is encrypted.
    void begin(const std::string& host);
    void shakeHands();
    void writeEncrypted();
    void readEncrypted();
    /// Takes the step when the socket is ready for it, or by itself if what it needs is here.
    void await(Step step);

    boost::asio::io_service& ioService;
    PeerTls* const tls;
    TlsStream::Socket socket;
    boost::scoped_ptr<TlsStream> stream; ///< null where nothing is encrypted
    boost::asio::streambuf buffer;
    std::string line;
    std::string failure;
    Handler handler;
};

} // namespace norvane
