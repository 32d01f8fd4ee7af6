#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane {

/// What the servers of one pool are doing, as far as this one knows; for whoever looks at it. All
/// calls on the event loop's thread.
class Roles {
public:
    struct Server {
        std::string address; ///< where the others reach it
        std::string role;    ///< "active", "standby", or empty if that is not known
        bool isThis = false;
    };

    virtual ~Roles() = default;

    /// This server's: "active", "standby" or "starting".
    virtual std::string getRole() const = 0;
    /// How often that has changed since the start.
    virtual std::uint64_t getNbChanges() const = 0;
    virtual std::vector<Server> getServers() const = 0;
    /// Why this server neither answers requests nor has them answered; empty if it does.
    virtual std::string getTrouble() const = 0;
};

} // namespace norvane
