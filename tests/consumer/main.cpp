#include <norvane/client/tcptokenclient.h>
#include <norvane/client/tlstokenclient.h>
#include <norvane/client/tokenclients.h>
#include <norvane/client/tokenerrors.h>
#include <norvane/client/tokenguard.h>

#include <cstdlib>

namespace {

class Client : public norvane::TcpTokenClient {
public:
    explicit Client(unsigned short port) {
        setHost("127.0.0.1");
        setPort(port);
    }

    /// Whether the library's error, when the server hangs up, is the one that this program means.
    bool knowsTheEnd() {
        openConnection();
        sendCommand("BYE", {});
        try {
            waitServerReply();
        } catch (const boost::system::system_error& error) {
            return error.code() == boost::asio::error::eof;
        }
        return false;
    }
};

} // namespace

/// Takes a token of the server on the port given.
int main(int, char* argv[]) {
    Client client(static_cast<unsigned short>(std::atoi(argv[1])));
    client.takeToken();
    client.releaseToken();
    return client.knowsTheEnd() ? EXIT_SUCCESS : EXIT_FAILURE;
}
