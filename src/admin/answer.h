#pragma once

#include <boost/beast/http/status.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace norvane {

/// Appends the next part of a body to the text; whether there is more. A part takes the event loop
/// well under a millisecond to make, and may be empty.
using Slices = std::function<bool(std::string& text)>;

/// What the admin port answers to a request.
struct Answer {
    boost::beast::http::status status = boost::beast::http::status::ok;
    std::string_view contentType; ///< of a text that lives for ever
    /// What a browser may load for it.
    std::string_view policy = "default-src 'none'; frame-ancestors 'none'";
    std::string body{}; ///< the whole, or where there are slices nothing
    Slices slices{};
};

constexpr std::string_view jsonType = "application/json";

} // namespace norvane
