#include "server/request.h"

#include <algorithm>
#include <limits>

namespace norvane {

namespace {

bool isSpace(char character) {
    return character == ' ' || (character >= '\t' && character <= '\r');
}

static_assert(protocol::refreshToken.size() < Request::wordSize, "the longest command");

bool isDigit(char character) { return character >= '0' && character <= '9'; }

constexpr TokenId largestId = std::numeric_limits<TokenId>::max();

} // namespace

void TokenIdReader::add(char character) {
    if (expected == Expected::sign && (character == '-' || character == '+')) {
        negative = character == '-';
        expected = Expected::digit;
    } else if (expected != Expected::nothing && isDigit(character)) {
        const auto digit = static_cast<std::uint64_t>(character - '0');
        value = std::min(10 * value + digit, std::uint64_t(largestId) + 1);
        expected = Expected::digit;
    } else {
        expected = Expected::nothing;
    }
}

TokenId TokenIdReader::get() const {
    if (value > largestId)
        return largestId;
    const auto id = static_cast<TokenId>(value);
    return negative ? TokenId(0) - id : id;
}

bool RequestReader::add(std::string_view bytes) {
    for (const char character : bytes) {
        if (isSpace(character))
            inWord = false;
        else
            addToWord(character);
    }
    return bytes.find(protocol::lineEnd) != std::string_view::npos;
}

Request RequestReader::finish() {
    Request finished = request;
    finished.id = id.get();
    finished.nbArguments = std::max(nbWords - 1, 0);
    *this = RequestReader();
    return finished;
}

void RequestReader::addToWord(char character) {
    if (!inWord)
        nbWords = std::min(nbWords + 1, 3);
    inWord = true;
    if (nbWords == 1 && request.nbBytes < Request::wordSize)
        request.word[request.nbBytes++] = character;
    else if (nbWords == 2)
        id.add(character);
}

} // namespace norvane
