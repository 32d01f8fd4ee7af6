#include "base/printable.h"

#include "base/combiningmarks.h"

#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <charconv>
#include <cstdint>
#include <iterator>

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

/// More than that are drawn over the lines around them.
constexpr int mostMarks = 4;

/// Those that take no room, or none that anybody sees: they change the direction of what is around
/// them, choose a form, join or part, or fill a place. Ascending.
constexpr char32_t unseen[][2] = {
    {0xad, 0xad},       {0x34f, 0x34f},     {0x61c, 0x61c},     {0x115f, 0x1160},
    {0x17b4, 0x17b5},   {0x180b, 0x180f},   {0x200b, 0x200f},   {0x2028, 0x202e},
    {0x2060, 0x206f},   {0x3164, 0x3164},   {0xfe00, 0xfe0f},   {0xfeff, 0xfeff},
    {0xffa0, 0xffa0},   {0xfff0, 0xfffb},   {0x13430, 0x1343f}, {0x1bca0, 0x1bca3},
    {0x1d173, 0x1d17a}, {0xe0000, 0xe0fff},
};

enum class Kind { shown, control, unseen, broken };

/// Judges the characters of a text one after the other.
class Judge {
public:
    Kind judge(const Character& character) {
        const char32_t code = character.code;
        const bool isControl = code < 0x20 || (code >= 0x7f && code < 0xa0);
        if (isUnseen(code))
            return Kind::unseen;
        const bool isMark = code >= 0x300 && isCombiningMark(code);
        nbMarks = isMark ? nbMarks + 1 : 0;
        if (nbMarks > mostMarks)
            return Kind::unseen;
        return character.size == 0 ? Kind::broken : isControl ? Kind::control : Kind::shown;
    }

private:
    static bool isUnseen(char32_t code) {
        return code >= unseen[0][0] &&
               std::any_of(std::begin(unseen), std::end(unseen), [code](const auto& range) {
                   return code >= range[0] && code <= range[1];
               });
    }

    int nbMarks = 0; ///< in a row
};

/// The text with a substitute, of the kind and the code, for all that is not shown.
template <typename Substitute>
std::string rewrite(std::string_view text, std::size_t nbBytes, Substitute substitute) {
    std::string shown;
    Judge judge;
    while (!text.empty()) {
        const auto character = readCharacter(text);
        const std::size_t size = std::max<std::size_t>(character.size, 1);
        const Kind kind = judge.judge(character);
        const char32_t code =
            kind == Kind::broken ? static_cast<unsigned char>(text[0]) : character.code;
        const std::string part =
            kind == Kind::shown ? std::string(text.substr(0, size)) : substitute(kind, code);
        if (part.size() > nbBytes - shown.size())
            break;
        shown += part;
        text.remove_prefix(size);
    }
    return shown;
}

std::string escape(Kind kind, char32_t code) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, std::uint32_t(code), 16).ptr;
    return (kind == Kind::broken ? "\\x{" : "\\u{") + std::string(digits, end) + "}";
}

} // namespace

bool isPrintable(std::string_view text) {
    Judge judge;
    while (!text.empty()) {
        const auto character = readCharacter(text);
        if (judge.judge(character) != Kind::shown)
            return false;
        text.remove_prefix(character.size);
    }
    return true;
}

std::string makePrintable(std::string_view text, std::size_t nbBytes) {
    return rewrite(text, nbBytes, [](Kind, char32_t) { return "?"; });
}

std::string leaveOutUnseen(std::string_view text, std::size_t nbBytes) {
    return rewrite(text, nbBytes,
                   [](Kind kind, char32_t) { return kind == Kind::unseen ? "" : "?"; });
}

std::string showName(std::string_view text, std::size_t nbBytes) {
    std::string trimmed = boost::algorithm::trim_copy(std::string(text));
    const bool isMarked = text.substr(0, changedMark.size()) == changedMark;
    if (trimmed == text && !isMarked && text.size() <= nbBytes && isPrintable(text))
        return trimmed;
    return trimmed.empty()
               ? trimmed
               : std::string(changedMark) + rewrite(trimmed, nbBytes - changedMark.size(), escape);
}

} // namespace norvane
