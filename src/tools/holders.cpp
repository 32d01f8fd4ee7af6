#include "tools/holders.h"

#include "base/clock.h"
#include "base/printable.h"
#include "base/protocol.h"
#include "base/tokenexception.h"
#include "tools/adminclient.h"

#include <algorithm>
#include <clocale>
#include <iostream>
#include <langinfo.h>
#include <utility>
#include <vector>

namespace norvane::tools {

namespace {

constexpr std::chrono::seconds limit(5);
/// How many leases are asked for at once.
constexpr int pageSize = 1000;

using Row = std::vector<std::string>;

/// All leases as one page.
Json listLeases(AdminClient& admin) {
    const std::string path = "/api/leases?limit=" + std::to_string(pageSize);
    Json all = admin.get(path);
    while (!all.at("next").is_null()) {
        Json page = admin.get(path + "&after=" + std::to_string(all["next"].get<TokenId>()));
        if (page.at("leases").empty())
            break; // they have ended meanwhile
        for (auto& lease : page["leases"])
            all.at("leases").push_back(std::move(lease));
        all["next"] = page.at("next");
    }
    all["next"] = nullptr;
    return all;
}

/// A member that is text, made harmless; else what stands for it.
std::string textOf(const Json& lease, const char* member, const char* missing) {
    const auto& value = lease.at(member);
    if (!value.is_string())
        return missing;
    // A terminal that expects anything else may take bytes of a character for control characters.
    const bool isUtf8 = std::string_view(nl_langinfo(CODESET)) == "UTF-8";
    const auto text = value.get<std::string>();
    return isUtf8 ? makePrintable(text) : printable(text);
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

Row rowOf(const Json& lease, const Json& now, bool named) {
    const auto& taken = lease.at("taken");
    const auto& refreshed = lease.at("refreshed");
    const auto& left = lease.at("seconds_left");
    Row row{textOf(lease, "label", "-"),
            textOf(lease, "address", "unknown"),
            spanOf(taken, now),
            spanOf(refreshed.is_null() ? taken : refreshed, now),
            left.is_number() ? secondsOf(left.get<double>()) : "unknown",
            lease.at("id").dump(-1, ' ', true)};
    if (named)
        row.insert(row.begin() + 1, lease.contains("name") ? textOf(lease, "name", "-") : "-");
    return row;
}

/// As a terminal counts them.
std::size_t widthOf(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char byte) { return (byte & 0xc0) != 0x80; }));
}

void printTable(const std::vector<Row>& rows) {
    std::vector<std::size_t> widths(rows.front().size());
    for (const auto& row : rows)
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], widthOf(row[column]));
    for (const auto& row : rows) {
        for (std::size_t column = 0; column + 1 < row.size(); ++column)
            std::cout << row[column] << std::string(widths[column] - widthOf(row[column]) + 2, ' ');
        std::cout << row.back() << "\n";
    }
}

void print(const Json& all) {
    std::setlocale(LC_CTYPE, "");
    auto leases = all.at("leases").get<std::vector<Json>>();
    // Those who have held longest first; the port gives a time in a form that sorts.
    std::stable_sort(leases.begin(), leases.end(), [](const Json& one, const Json& other) {
        return one.at("taken") < other.at("taken");
    });
    // Whom a certificate names, where there is anybody.
    const bool named = std::any_of(leases.begin(), leases.end(),
                                   [](const Json& lease) { return lease.contains("name"); });
    std::vector<Row> rows{{"LABEL", "ADDRESS", "HELD FOR", "LAST SIGN OF LIFE", "LEFT", "ID"}};
    if (named)
        rows.front().insert(rows.front().begin() + 1, "NAME");
    for (const auto& lease : leases)
        rows.push_back(rowOf(lease, all.at("time"), named));
    printTable(rows);
}

} // namespace

void printHolders(const Endpoint& endpoint, const HoldersOptions& options) {
    try {
        AdminClient admin(endpoint, limit);
        const std::string role = admin.get("/api/pool").value("role", "active");
        if (role != "active")
            throw TokenException(__FILE__, __LINE__, __func__,
                                 "This server is " + role +
                                     "; the one that is active knows the holders.");
        const Json all = listLeases(admin);
        if (options.json)
            std::cout << all.dump(-1, ' ', true, Json::error_handler_t::replace) << "\n";
        else
            print(all);
    } catch (const Json::exception&) {
        throw TokenException(__FILE__, __LINE__, __func__,
                             "The answer is not that of a token server's admin port.");
    }
}

} // namespace norvane::tools
