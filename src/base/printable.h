#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane {

/// What a name begins with that is not shown as it is.
constexpr std::string_view changedMark = "(changed) ";

/// Whether the text is UTF-8 that may go to a terminal as it stands, and shows all that is in it:
/// without control characters, without those that change the direction of what is around them or
/// take no room, and with 4 combining marks in a row at most. An empty one is.
bool isPrintable(std::string_view text);

/// The text with "?" for each character that is not printable and for each byte that is not UTF-8;
/// of that as many whole characters as the bytes hold.
std::string makePrintable(std::string_view text, std::size_t nbBytes = std::string::npos);

/// The same, with nothing in the place of what nobody would have seen: "?" is for control
/// characters and bytes that are not UTF-8.
std::string leaveOutUnseen(std::string_view text, std::size_t nbBytes);

/// The text if it is printable, no longer than that and without blanks at its ends. Else it begins
/// with changedMark, and "\u{2060}" stands for a character that is not printable, "\x{c3}" for a
/// byte that is not UTF-8; it is cut where there is too much. So no two texts are shown alike
/// without a mark.
std::string showName(std::string_view text, std::size_t nbBytes);

} // namespace norvane
