#pragma once

#include "protocol/request.h"
#include "server/observer.h"

#include <boost/smart_ptr/shared_ptr.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

/// The other servers of the same pool. One server at a time is active: its pool is the one that
/// counts, and the others have their requests answered by it. A server that is alone has no peers.
///
/// All calls and handlers on the event loop's thread; no handler is called inside the call that
/// took it. Handlers throw nothing, and own whom they answer.
class Peers {
public:
    /// What became of a request that was not to be carried out when it had been read.
    struct Answer {
        bool isHere = false; ///< it is to be carried out by this server, now
        std::string reply; ///< else the reply with its line feed; empty: none, the connection ends
    };
    using AnswerHandler = std::function<void(const Answer& answer)>;

    /// Whether a client is still there; one that has ended its half of the connection is not. If
    /// not, its session ends; if so, the session ends as soon as the client goes while its request
    /// waits, and withdraws the request.
    using ClientLook = std::function<bool()>;

    /// The way of one client's connection to whichever server is active. Once destroyed it calls no
    /// handler; it may go with the handler that it has called, when that goes.
    class Route {
    public:
        virtual ~Route() = default;
        /// Has the request answered by the active server, waiting up to 18 seconds for there to be
        /// one: another or this one; 18 seconds from the wait's end on where it asks to wait for a
        /// token until then, by bootTime(). One at a time.
        virtual void ask(const Request& request, const std::optional<Time>& waitEnd,
                         AnswerHandler handler) = 0;
        /// The client of the request has gone, and the active server is told; false if that knows
        /// nothing of the request. An answer may come all the same.
        virtual bool withdraw() = 0;
    };

    virtual ~Peers() = default;

    /// Called once, by TokenServer::start() instead of listening: from then on it says when the
    /// server listens.
    virtual void start() = 0;

    /// Whether this server's pool is the one that counts. To be looked at after a request has been
    /// read and before it is carried out: the process may have stood still in between.
    virtual bool isActive() const = 0;

    /// Calls the handler with whether this server was still active after this call. A refusal that
    /// ends a holder waits for that, and the reply to a release.
    virtual void confirm(std::function<void(bool active)> handler) = 0;

    /// A way for that client. What another server has forwarded here is not sent
    /// on: it is answered by this one, if that is about to be active, or not at all. A client whose
    /// take has waited for half a second is looked for then, and again before the take is carried
    /// out or sent on; the route calls the look for nothing else, and not after its destruction.
    virtual boost::shared_ptr<Route> createRoute(const Client& client, bool isForwarded,
                                                 ClientLook look) = 0;

    /// Whether the text is the secret by which the other servers know this one as the active one,
    /// or as the one that is about to be.
    virtual bool isSecret(std::string_view text) const = 0;

    /// Gives up being active, for the end of this process: what is being recorded is finished, then
    /// another server may take over. Called once, after SIGTERM; requests are forwarded from then
    /// on.
    virtual void retire() = 0;

    /// Whether retiring, or a request that was asked, is still on its way.
    virtual bool isBusy() const = 0;
};

} // namespace norvane
