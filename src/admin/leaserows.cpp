#include "admin/leaserows.h"

#include "server/tokenserver.h"

#include <charconv>
#include <limits>

namespace norvane {

namespace {

/// How many rows a slice has: they are made in some tenths of a millisecond.
constexpr int rowsAtOnce = 100;

std::optional<TokenId> parseNumber(std::string_view text) {
    TokenId number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        return {};
    return number;
}

void addRow(JsonWriter& json, TokenId id, const KnownLease& lease, const LeaseAge& age) {
    json.open('{').add("id", id).name("address").addKnown(lease.address);
    json.add("taken", lease.takenAt);
    const bool isRefreshed = !lease.refreshedFrom.empty();
    json.add("refreshed", isRefreshed ? systemTime() - age.sinceStamp : Time());
    json.name("refreshed_from").addKnown(lease.refreshedFrom);
    json.add("seconds_left", age.left).name("label").addKnown(lease.label);
    if (!lease.name.empty())
        json.add("name", lease.name);
    json.close('}');
}

/// The rows, from where it stopped before.
class Rows {
public:
    Rows(const TokenServer& server, const KnownLeases& leases, const LeasePage& page)
        : server(server), leases(leases),
          left(page.limit.value_or(std::numeric_limits<TokenId>::max())), last(page.after) {}

    bool addSome(std::string& text) {
        JsonWriter json(text);
        if (!begun)
            json.open('{').add("time", systemTime()).name("leases").open('[');
        // Those of before may be gone.
        auto lease = last ? leases.upper_bound(*last) : leases.begin();
        for (int more = 0; more < rowsAtOnce && left > 0 && lease != leases.end(); ++more) {
            add(json, text, lease->first, lease->second);
            last = (lease++)->first;
        }
        begun = true;
        if (left > 0 && lease != leases.end())
            return true;
        json.close(']').name("next");
        lease != leases.end() && last ? json.add(*last) : json.addNull();
        json.close('}');
        return false;
    }

private:
    void add(JsonWriter& json, std::string& text, TokenId id, const KnownLease& lease) {
        const auto age = server.getAge(id);
        if (!age)
            return; // it has lapsed, which is not told yet
        if (text.empty() && hasRows)
            text += ','; // behind the last row of the slice before
        addRow(json, id, lease, *age);
        hasRows = true;
        --left;
    }

    const TokenServer& server;
    const KnownLeases& leases;
    TokenId left;
    std::optional<TokenId> last;
    bool begun = false;
    bool hasRows = false;
};

} // namespace

std::optional<LeasePage> LeasePage::parse(std::string_view query) {
    LeasePage page;
    while (!query.empty()) {
        const auto part = query.substr(0, query.find('&'));
        query.remove_prefix(std::min(part.size() + 1, query.size()));
        const auto name = part.substr(0, part.find('='));
        const auto number = parseNumber(part.substr(std::min(name.size() + 1, part.size())));
        if (!number || (name != "after" && (name != "limit" || *number == 0)))
            return {};
        (name == "after" ? page.after : page.limit) = number;
    }
    return page;
}

Slices listRows(const TokenServer& server, const KnownLeases& leases, const LeasePage& page) {
    return [rows = Rows(server, leases, page)](std::string& text) mutable {
        return rows.addSome(text);
    };
}

} // namespace norvane
