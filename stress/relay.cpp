// Relays TCP connections from each host FROM to the host TO behind it, on one port. While it is
// stopped it is a network that is cut: what is sent arrives when it goes on.
//
//     relay PORT FROM TO [FROM TO]...

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <deque>
#include <memory>

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

/// Two connections and what is on its way between them; closed with the first of them.
struct Link : std::enable_shared_from_this<Link> {
    explicit Link(boost::asio::io_context& loop) : sockets{tcp::socket(loop), tcp::socket(loop)} {}

    void pump(std::size_t from) {
        sockets[from].async_read_some(
            boost::asio::buffer(buffers[from]),
            [this, from, kept = shared_from_this()](error_code error, std::size_t size) {
                if (error)
                    return close();
                async_write(sockets[1 - from], boost::asio::buffer(buffers[from], size),
                            [this, from, kept](error_code failure, std::size_t) {
                                failure ? close() : pump(from);
                            });
            });
    }

    void close() {
        sockets[0].close();
        sockets[1].close();
    }

    std::array<tcp::socket, 2> sockets;
    std::array<std::array<char, 16384>, 2> buffers{};
};

void accept(boost::asio::io_context& loop, tcp::acceptor& acceptor, const tcp::endpoint& target) {
    const auto link = std::make_shared<Link>(loop);
    acceptor.async_accept(link->sockets[0], [&loop, &acceptor, target, link](error_code) {
        accept(loop, acceptor, target);
        link->sockets[1].async_connect(target, [link](error_code error) {
            if (error)
                return link->close();
            link->pump(0);
            link->pump(1);
        });
    });
}

} // namespace

int main(int argc, char* argv[]) {
    boost::asio::io_context loop;
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    std::deque<tcp::acceptor> acceptors;
    for (int at = 2; at + 1 < argc; at += 2) {
        acceptors.emplace_back(loop, tcp::endpoint(boost::asio::ip::make_address(argv[at]), port));
        accept(loop, acceptors.back(),
               tcp::endpoint(boost::asio::ip::make_address(argv[at + 1]), port));
    }
    loop.run();
}
