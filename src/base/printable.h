#pragma once

#include <string_view>

namespace norvane {

/// Whether the text is UTF-8 without control characters, which may go to a terminal as it stands.
/// An empty one is.
bool isPrintable(std::string_view text);

} // namespace norvane
