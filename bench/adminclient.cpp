#include "adminclient.h"

#include "child.h"

#include <boost/asio/ip/tcp.hpp>
#include <utility>

namespace norvane::bench {

using boost::asio::ip::tcp;

std::size_t fetch(unsigned short port, const std::string& path) {
    tcp::iostream connection;
    connection.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    connection << "GET " << path << " HTTP/1.0\r\n\r\n" << std::flush;
    std::string status;
    std::getline(connection, status);
    if (status.find(" 200 ") == std::string::npos)
        fail("the admin port does not answer: " + status);
    std::size_t size = 0;
    char bytes[65536];
    while (connection.read(bytes, sizeof bytes) || connection.gcount() > 0)
        size += static_cast<std::size_t>(connection.gcount());
    return size;
}

Fetcher::Fetcher(unsigned short port, std::string path, std::chrono::milliseconds pause)
    : thread([this, port, path = std::move(path), pause] {
          while (!ends) {
              fetch(port, path);
              ++count;
              for (auto slept = pause.zero(); slept < pause && !ends;
                   slept += std::chrono::milliseconds(10))
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
      }) {}

Fetcher::~Fetcher() {
    ends = true;
    thread.join();
}

} // namespace norvane::bench
