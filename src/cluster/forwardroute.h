#pragma once

#include "base/clock.h"
#include "cluster/forwardtarget.h"
#include "server/peers.h"

#include <boost/intrusive/list.hpp>
#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace norvane {

class Forwarder;
class PeerConnection;

/// The way of one client's requests to the active server: a connection there, as long as that is
/// the active one. A request that is not answered when it is lost is sent again to the next.
class ForwardRoute : public Peers::Route,
                     public boost::enable_shared_from_this<ForwardRoute>,
                     public boost::intrusive::list_base_hook<
                         boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
public:
    using List = boost::intrusive::list<ForwardRoute, boost::intrusive::constant_time_size<false>>;

    /// If it may not forward, requests are answered by this server or not at all.
    ForwardRoute(Forwarder& forwarder, std::string client, bool mayForward, Peers::ClientLook look)
        : forwarder(forwarder), client(std::move(client)), mayForward(mayForward),
          look(std::move(look)) {}
    ~ForwardRoute() override;

    void ask(const Request& request, const std::optional<Time>& waitUntil,
             Peers::AnswerHandler handler) override;
    bool withdraw() override;

    /// Goes on as far as is possible with what is known of the active server now.
    void advance();
    /// Whether the request is one to wait for a token.
    bool isWait() const { return waitEnd.has_value(); }
    /// The end of the time for which the request may be held.
    Time getDeadline() const { return deadline; }
    /// Withdraws a take that has waited for a while if its client goes, from now on.
    void watchClient(Time now);
    /// Tells the client what became of its request.
    void finish(const Peers::Answer& answer);

private:
    void connect(const ForwardTarget& target);
    void send();
    /// The line for a server at which the wait begins now.
    std::string buildWait() const;
    void fail();
    void dropConnection();
    /// Whether this is a take that has waited for a while, and its client has gone.
    bool lacksClient() const;

    Forwarder& forwarder;
    const std::string client; ///< as a target introduces it
    const bool mayForward;
    const Peers::ClientLook look;
    std::string line;
    std::optional<Time> waitEnd;  ///< of a request to wait for a token, wherever it is sent
    Peers::AnswerHandler handler; ///< set while a request waits for its answer
    Time deadline;
    Time lookFrom;        ///< when a take has waited for a while; never for another request
    bool watches = false; ///< whether the client's end has been looked for since
    boost::shared_ptr<PeerConnection> connection;
    std::int64_t term = 0;   ///< of the server that it leads to
    bool exchanging = false; ///< whether something is under way on it
    bool asked = false;      ///< whether that is the request
    bool withdrawn = false;
};

} // namespace norvane
