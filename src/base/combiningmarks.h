#pragma once

namespace norvane {

/// Whether the character is drawn above, below or around the one before it, and takes no room of
/// its own.
bool isCombiningMark(char32_t code);

} // namespace norvane
