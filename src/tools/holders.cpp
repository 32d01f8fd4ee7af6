#include "tools/holders.h"

#include "base/clock.h"
#include "base/printable.h"
#include "base/tokenexception.h"
#include "protocol/protocol.h"
#include "tools/adminclient.h"

#include <algorithm>
#include <boost/algorithm/string/join.hpp>
#include <clocale>
#include <deque>
#include <iostream>
#include <langinfo.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane::tools {

namespace {

constexpr std::chrono::seconds limit(5);
/// How many leases are asked for at once.
constexpr int pageSize = 1000;

/// No server has more leases: those of the largest pool, and as many that it has found recorded.
constexpr std::size_t mostLeases = 131070;
/// In bytes: the text of the leases of a full pool with the longest labels has less.
constexpr std::size_t mostText = 48 << 20;

/// The columns of a lease, the first of which is what the leases are sorted by. None of them has
/// the separator, which is no printable character.
using Row = std::vector<std::string>;
constexpr char separator = '\t';

/// A text, made harmless.
std::string makeHarmless(const std::string& text) {
    // A terminal that expects anything else may take bytes of a character for control characters.
    const bool isUtf8 = std::string_view(nl_langinfo(CODESET)) == "UTF-8";
    std::string shown = isUtf8 ? makePrintable(text) : printable(text);
    // Two blanks would look like the next column.
    const auto areBlank = [](char one, char other) { return one == ' ' && other == ' '; };
    shown.erase(std::unique(shown.begin(), shown.end(), areBlank), shown.end());
    return shown;
}

/// A member that is text, made harmless; else what stands for it.
std::string textOf(const Json& lease, const char* member, const char* missing) {
    const auto& value = lease.at(member);
    return value.is_string() ? makeHarmless(value.get<std::string>()) : missing;
}

/// The name in the certificate, marked where it is not shown as it is; "-" if there is none.
std::string nameOf(const Json& lease) {
    if (!lease.contains("name") || !lease["name"].is_string())
        return "-";
    const auto name = lease["name"].get<std::string>();
    const std::string shown = makeHarmless(name);
    const bool isMarked = name.compare(0, changedMark.size(), changedMark) == 0;
    return shown == name || isMarked ? shown : std::string(changedMark) + shown;
}

/// The time between, in the largest units that say enough.
std::string spanOf(const Json& from, const Json& to) {
    if (!from.is_string() || !to.is_string())
        return "unknown";
    const auto span = parseTime(to.get<std::string>()) - parseTime(from.get<std::string>());
    if (span.is_special())
        return "unknown";
    const long seconds = std::max<long>(span.total_seconds(), 0);
    const std::pair<long, const char*> units[] = {{86400, "d"}, {3600, "h"}, {60, "min"}};
    for (std::size_t unit = 0; unit < std::size(units); ++unit) {
        const auto& [size, name] = units[unit];
        const auto [less, lesser] =
            unit + 1 < std::size(units) ? units[unit + 1] : std::pair(1L, "s");
        if (seconds >= size)
            return std::to_string(seconds / size) + " " + name + " " +
                   std::to_string(seconds % size / less) + " " + lesser;
    }
    return std::to_string(seconds) + " s";
}

std::string secondsOf(double number) {
    return std::to_string(static_cast<long>(std::clamp(number, 0.0, 1e9))) + " s";
}

Row rowOf(const Json& lease, const Json& now) {
    const auto& taken = lease.at("taken");
    const auto& refreshed = lease.at("refreshed");
    const auto& left = lease.at("seconds_left");
    return {textOf(lease, "taken", ""), // in a form that sorts
            textOf(lease, "label", "-"),
            nameOf(lease),
            textOf(lease, "address", "unknown"),
            spanOf(taken, now),
            spanOf(refreshed.is_null() ? taken : refreshed, now),
            left.is_number() ? secondsOf(left.get<double>()) : "unknown",
            printable(lease.at("id").dump(-1, ' ', true))};
}

/// As a terminal counts them.
std::size_t widthOf(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char byte) { return (byte & 0xc0) != 0x80; }));
}

/// The leases as they come, page by page: little is kept of each.
class Listing {
public:
    explicit Listing(bool json) : json(json) {}

    /// Throws TokenException where there are more than a server can have.
    void add(Json page) {
        auto leases = std::move(page.at("leases"));
        if (head.is_null()) {
            page["leases"] = Json::array();
            page.at("next") = nullptr;
            head = std::move(page);
        }
        for (const auto& lease : leases) {
            texts.push_back(
                json ? dump(lease)
                     : boost::join(rowOf(lease, head.at("time")), std::string(1, separator)));
            named = named || lease.contains("name");
            nbBytes += texts.back().size();
            if (nbBytes > mostText || texts.size() > mostLeases)
                throw TokenException(__FILE__, __LINE__, __func__,
                                     "The admin port tells of more leases than a server can have.");
        }
    }

    void print() { json ? printJson() : printTable(); }

private:
    static std::string dump(const Json& value) {
        return value.dump(-1, ' ', true, Json::error_handler_t::replace);
    }

    void printJson() const {
        const std::string all = dump(head);
        const auto place = all.find("[]", all.find("\"leases\":")) + 1;
        std::cout << all.substr(0, place);
        for (const auto& text : texts)
            std::cout << (&text == &texts.front() ? "" : ",") << text;
        std::cout << all.substr(place) << "\n";
    }

    void printTable() {
        // Those who have held longest first.
        std::stable_sort(texts.begin(), texts.end(), [](const auto& one, const auto& other) {
            return sortedBy(one) < sortedBy(other);
        });
        const std::string title = "\tLABEL\tNAME\tADDRESS\tHELD FOR\tLAST SIGN OF LIFE\tLEFT\tID";
        texts.insert(texts.begin(), title);
        std::vector<std::size_t> widths;
        for (const auto& text : texts) {
            const auto row = split(text);
            widths.resize(row.size());
            for (std::size_t column = 0; column < row.size(); ++column)
                widths[column] = std::max(widths[column], widthOf(row[column]));
        }
        for (const auto& text : texts) {
            const auto row = split(text);
            for (std::size_t column = 0; column + 1 < row.size(); ++column)
                std::cout << row[column]
                          << std::string(widths[column] - widthOf(row[column]) + 2, ' ');
            std::cout << row.back() << "\n";
        }
    }

    static std::string_view sortedBy(std::string_view text) {
        return text.substr(0, text.find(separator));
    }

    /// Whom a certificate names stands there where there is anybody.
    std::vector<std::string_view> split(std::string_view text) const {
        std::vector<std::string_view> row;
        text.remove_prefix(text.find(separator) + 1);
        for (auto end = text.find(separator); end != text.npos; end = text.find(separator)) {
            row.push_back(text.substr(0, end));
            text.remove_prefix(end + 1);
        }
        row.push_back(text);
        if (!named)
            row.erase(row.begin() + 1);
        return row;
    }

    const bool json;
    Json head; ///< the first page without its leases; null before that
    std::deque<std::string> texts;
    std::size_t nbBytes = 0;
    bool named = false;
};

/// All leases.
Listing listLeases(AdminClient& admin, bool json) {
    Listing all(json);
    const std::string path = "/api/leases?limit=" + std::to_string(pageSize);
    for (std::string after;;) {
        Json page = admin.get(path + after);
        const auto next = page.at("next");
        // Where there are none they have ended meanwhile.
        const bool isLast = next.is_null() || page.at("leases").empty();
        all.add(std::move(page));
        if (isLast)
            return all;
        after = "&after=" + std::to_string(next.get<TokenId>());
    }
}

} // namespace

void printHolders(const Endpoint& endpoint, const HoldersOptions& options) {
    try {
        HostAddresses addresses(endpoint.host, endpoint.port);
        AdminClient admin(addresses, limit);
        const std::string role = admin.get("/api/pool").value("role", "active");
        if (role != "active")
            throw TokenException(__FILE__, __LINE__, __func__,
                                 "This server is " + role +
                                     "; the one that is active knows the holders.");
        std::setlocale(LC_CTYPE, "");
        listLeases(admin, options.json).print();
    } catch (const Json::exception&) {
        throw TokenException(__FILE__, __LINE__, __func__,
                             "The answer is not that of a token server's admin port.");
    }
}

} // namespace norvane::tools
