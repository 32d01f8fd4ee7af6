#include <norvane/client/tcptokenclient.h>

#include <thread>

/// Holds a token of the server on the port given for so many seconds.
int main(int, char* argv[]) {
    norvane::TcpTokenClient client;
    client.setHost("127.0.0.1");
    client.setPort(static_cast<unsigned short>(std::stoi(argv[1])));
    client.takeToken();
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argv[2])));
    client.releaseToken();
}
