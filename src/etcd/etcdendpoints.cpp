#include "etcd/etcdendpoints.h"

#include "base/tokenexception.h"

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <charconv>
#include <string_view>

namespace norvane {

namespace {

const char* const defaultPort = "2379";

bool isPort(const std::string& text) {
    const char* const end = text.data() + text.size();
    unsigned short number = 0;
    const auto [rest, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && rest == end && number != 0;
}

bool isHost(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return boost::is_alnum(std::locale::classic())(c) || c == '.' || c == '-' || c == '_';
    });
}

bool isAddressV6(const std::string& text) {
    boost::system::error_code error;
    boost::asio::ip::make_address_v6(text, error);
    return !error;
}

/// Cuts the prefix off; whether it was there.
bool skip(std::string_view& text, std::string_view prefix) {
    const bool found = text.substr(0, prefix.size()) == prefix;
    if (found)
        text.remove_prefix(prefix.size());
    return found;
}

/// Whether the text is an endpoint; then it is put there.
bool parse(std::string_view text, EtcdEndpoint& endpoint) {
    endpoint.isSecure = skip(text, "https://");
    if (!endpoint.isSecure && !skip(text, "http://"))
        return false;
    if (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    const bool inBrackets = skip(text, "[");
    const auto hostEnd = std::min(text.find(inBrackets ? ']' : ':'), text.size());
    endpoint.host = text.substr(0, hostEnd);
    text.remove_prefix(hostEnd);
    if (inBrackets && !skip(text, "]"))
        return false;
    endpoint.port = skip(text, ":") ? text : text.empty() ? defaultPort : "";
    return (inBrackets ? isAddressV6(endpoint.host) : isHost(endpoint.host)) &&
           isPort(endpoint.port);
}

} // namespace

std::vector<EtcdEndpoint> parseEtcdEndpoints(const std::string& text) {
    std::vector<std::string> parts;
    boost::split(parts, text, boost::is_any_of(","));
    std::vector<EtcdEndpoint> endpoints(parts.size());
    for (std::size_t index = 0; index < parts.size(); ++index) {
        boost::trim(parts[index]);
        if (!parse(parts[index], endpoints[index]))
            throw TokenException(__FILE__, __LINE__, __func__,
                                 "The etcd endpoint [" + parts[index] +
                                     "] is not understood: it must be like http://10.0.0.1:2379 "
                                     "or https://etcd.example:2379.");
    }
    return endpoints;
}

} // namespace norvane
