#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The host names under which the admin port answers. For any other a browser may ask on behalf of
/// a page from elsewhere, which has pointed its own name to this machine and could read the answer.
class AdminHosts {
public:
    /// localhost, the names that this machine gives itself, and more. Reads /etc/hosts, and asks no
    /// name server, which could keep the start waiting.
    explicit AdminHosts(const std::vector<std::string>& more);

    /// Whether it is one of them, in any case, or an address; a port may stand behind it. No host
    /// at all is one: no browser asks like that.
    bool includes(std::string_view host) const;

private:
    void add(std::string name);
    void addOwn();

    std::set<std::string> names; ///< in lower case
};

} // namespace norvane
