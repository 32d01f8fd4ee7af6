#pragma once

#include "admin/adminhosts.h"
#include "admin/answer.h"
#include "admin/processfigures.h"
#include "admin/watcher.h"
#include "server/roles.h"
#include "server/tokenserver.h"

#include <boost/core/noncopyable.hpp>
#include <string_view>
#include <utility>

namespace norvane {

/// What can be asked at the admin port; docs/admin.md describes it. Answers refer to what this
/// refers to.
class Endpoints : boost::noncopyable {
public:
    /// All must outlive it. Roles: null for a server that is alone. Hosts: for which it answers.
    Endpoints(TokenServer& server, Watcher& watcher, const Roles* roles, AdminHosts hosts)
        : server(server), watcher(watcher), roles(roles), hosts(std::move(hosts)) {}

    const AdminHosts& getHosts() const { return hosts; }

    /// The answer to a request for the target, a path and perhaps "?" and a query.
    Answer answer(std::string_view target) const;

private:
    Answer showPool(std::string_view query) const;
    Answer listLeases(std::string_view query) const;
    Answer showHistory(std::string_view query) const;
    Answer listEvents(std::string_view query) const;
    Answer showHealth(std::string_view query) const;
    Answer showMetrics(std::string_view query) const;
    void addLine(JsonWriter& json) const;
    void addJournal(JsonWriter& json) const;
    void addRoles(JsonWriter& json) const;
    /// Why this server cannot serve; empty if it does.
    std::string findTrouble() const;

    TokenServer& server;
    Watcher& watcher;
    const Roles* const roles;
    const ProcessFigures process;
    const AdminHosts hosts;
};

/// A refusal that says why.
Answer refusal(boost::beast::http::status status, std::string_view reason);

} // namespace norvane
