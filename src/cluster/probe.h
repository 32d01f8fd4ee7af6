#pragma once

#include "base/clock.h"
#include "cluster/alarm.h"
#include "cluster/forwardtarget.h"

#include <boost/asio/io_service.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <functional>
#include <optional>

namespace norvane {

class PeerConnection;

/// Sends the active server a PING each second, over a connection of its own, as a forwarder for no
/// client.
class Probe : boost::noncopyable {
public:
    /// What is called when that connection is lost.
    Probe(boost::asio::io_service& ioService, std::function<void()> onLoss);
    ~Probe();

    /// The server to ask from now on, if any; it counts as if it had answered now.
    void setTarget(const std::optional<ForwardTarget>& target);

    /// How long ago the last answer came; 0 if nobody is asked.
    boost::posix_time::time_duration getSilence() const;

private:
    void ask();
    void handleReply(const std::string& reply);
    void dropConnection();

    boost::asio::io_service& ioService;
    const std::function<void()> onLoss;
    std::optional<ForwardTarget> target;
    boost::shared_ptr<PeerConnection> connection;
    bool asking = false;
    Time lastReply;
    Alarm alarm;
};

} // namespace norvane
