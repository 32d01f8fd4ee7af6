#pragma once

#include "client/tcptokenclient.h"
#include "client/tokenerrors.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <string>

namespace norvane {

/// A client with the transport laid open.
class OpenClient : public TcpTokenClient {
public:
    explicit OpenClient(unsigned short port, const std::string& host = "127.0.0.1") {
        setHost(host);
        setPort(port);
    }
    using TcpTokenClient::openConnection;
    using TcpTokenClient::sendCommand;
    using TcpTokenClient::waitServerReply;
};

inline void sleep(std::chrono::milliseconds time) {
    boost::this_thread::sleep(boost::posix_time::milliseconds(time.count()));
}

inline const std::string unreached = "Fail to contact the token server. Check your connection. ";

/// What the call throws: an explanation, with the reason for which the server was not reached,
/// "refused" and the server's words, "timed out", another error's text, or "nothing".
template <typename Call>
std::string failure(Call call) {
    try {
        call();
    } catch (const ServerNotReached& exception) {
        return exception.getExplanation() + " " + exception.getReason().message();
    } catch (const TokenRefused& exception) {
        return "refused" + exception.getExplanation();
    } catch (const TokenException& exception) {
        return exception.getExplanation();
    } catch (const boost::system::system_error& error) {
        return error.code() == boost::asio::error::timed_out ? "timed out" : error.what();
    }
    return "nothing";
}

} // namespace norvane
