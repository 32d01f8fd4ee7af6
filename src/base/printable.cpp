#include "base/printable.h"

#include <algorithm>

namespace norvane {

namespace {

/// The character that begins there, and how many bytes it takes; none if it is not UTF-8.
struct Character {
    char32_t code = 0;
    std::size_t size = 0;
};

Character readCharacter(std::string_view text) {
    const auto first = static_cast<unsigned char>(text[0]);
    if (first < 0x80)
        return {first, 1};
    const std::size_t size = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : 2;
    if (first < 0xc2 || first > 0xf4 || text.size() < size)
        return {};
    char32_t code = first & (0x7fU >> size);
    for (std::size_t at = 1; at < size; ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >> 6 != 2)
            return {};
        code = code << 6 | (byte & 0x3fU);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool isSurrogate = code >= 0xd800 && code < 0xe000;
    return code < smallest[size] || isSurrogate || code > 0x10ffff ? Character{}
                                                                   : Character{code, size};
}

/// The control characters, those that change the direction of what is around them, and those that
/// take no room.
bool isControl(char32_t code) {
    return code < 0x20 || (code >= 0x7f && code < 0xa0) || (code >= 0x200b && code < 0x2010) ||
           (code >= 0x2028 && code < 0x202f) || (code >= 0x2066 && code < 0x206a) ||
           code == 0x061c || code == 0xfeff;
}

} // namespace

bool isPrintable(std::string_view text) {
    while (!text.empty()) {
        const auto character = readCharacter(text);
        if (character.size == 0 || isControl(character.code))
            return false;
        text.remove_prefix(character.size);
    }
    return true;
}

std::string makePrintable(std::string_view text, std::size_t nbBytes) {
    std::string shown;
    while (!text.empty()) {
        const auto character = readCharacter(text);
        const bool isShown = character.size > 0 && !isControl(character.code);
        const auto part = isShown ? text.substr(0, character.size) : std::string_view("?");
        if (part.size() > nbBytes - shown.size())
            break;
        shown += part;
        text.remove_prefix(std::max<std::size_t>(character.size, 1));
    }
    return shown;
}

} // namespace norvane
