#pragma once

#include "base/clock.h"
#include "cluster/alarm.h"
#include "cluster/forwardtarget.h"

#include <boost/asio/io_service.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <functional>
#include <optional>
#include <string>

namespace norvane {

class PeerConnection;
struct PeerTls;

/// Sends the active server a PING each second, over a connection of its own, as a forwarder for no
/// client.
class Probe : boost::noncopyable {
public:
    /// What is called when it has no answer any more, and when it has one again. TLS: null for
    /// none.
    Probe(boost::asio::io_service& ioService, PeerTls* tls, std::function<void()> onLoss,
          std::function<void()> onReturn);
    ~Probe();

    /// The server to ask from now on, if any; it counts as if it had answered now.
    void setTarget(const std::optional<ForwardTarget>& target);

    /// Whether the last question was answered, or is the first.
    bool isAnswered() const { return answered; }
    /// When the last answer came.
    Time getLastAnswer() const { return lastAnswer; }
    /// Why there is none, if that is known.
    const std::string& getFailure() const { return failure; }

private:
    void ask();
    void handleReply(const std::string& reply);
    void dropConnection();

    boost::asio::io_service& ioService;
    PeerTls* const tls;
    const std::function<void()> onLoss;
    const std::function<void()> onReturn;
    std::optional<ForwardTarget> target;
    boost::shared_ptr<PeerConnection> connection;
    bool asking = false;
    bool answered = true;
    Time lastAnswer;
    std::string failure;
    Alarm alarm;
};

} // namespace norvane
