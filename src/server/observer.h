#pragma once

#include "pool/leaserecord.h"

#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Who asks.
struct Client {
    std::string address{};   ///< empty if that is not known
    unsigned short port = 0; ///< 0 if that is not known
    std::string name{};      ///< in its certificate; empty if it has shown none
};

/// Is told what happens to the leases of a server. All calls on the event loop's thread, from
/// inside the server's operations: they call nothing back, and throw nothing.
class Observer {
public:
    virtual ~Observer() = default;

    /// The server serves.
    virtual void started() = 0;
    /// These leases are held too: the server has found them recorded.
    virtual void restored(const std::vector<LeaseRecord>& leases) = 0;
    /// No lease is held any more, and none has ended: another server has them.
    virtual void reset() = 0;

    virtual void taken(const LeaseRecord& lease, const Client& client) = 0;
    virtual void takeRefused(const Client& client, const std::string& reason) = 0;
    virtual void refreshed(TokenId id, const Client& client) = 0;
    virtual void refreshRefused(TokenId id, const Client& client) = 0;
    virtual void labelled(TokenId id, const std::string& text) = 0;
    virtual void released(TokenId id, const Client& client) = 0;
    virtual void lapsed(TokenId id) = 0;
    /// A connection was ended that began with a request of HTTP.
    virtual void httpRefused(const Client& client) = 0;

    /// For a server among several: it is now what the word says.
    virtual void roleChanged(const std::string& role) = 0;

    /// The server is about to end: nothing is to be kept back any more.
    virtual void ending() = 0;
    /// Whether it writes down what it is told.
    virtual bool writesDown() const = 0;
    /// Whether anything that it was told is still to be written down.
    virtual bool isBusy() = 0;
};

} // namespace norvane
