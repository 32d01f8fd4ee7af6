#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane {

/// Whether the text is UTF-8 without control characters, which may go to a terminal as it stands.
/// An empty one is.
bool isPrintable(std::string_view text);

/// The text with "?" for each character that is not printable and for each byte that is not UTF-8;
/// of that as many whole characters as the bytes hold.
std::string makePrintable(std::string_view text, std::size_t nbBytes = std::string::npos);

} // namespace norvane
