#include "server/request.h"

#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <limits>
#include <utility>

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

std::string buildRequest(const Request& request) {
    std::string line(request.getCommand());
    if (request.nbArguments > 0)
        line.append(1, ' ').append(std::to_string(request.id));
    if (request.nbArguments > 1)
        line.append(1, ' ').append(request.text);
    line += protocol::lineEnd;
    return line;
}

bool RequestReader::add(std::string_view bytes) {
    for (const char character : bytes) {
        if (isSpace(character))
            addSpace(character);
        else
            addToWord(character);
    }
    return bytes.find(protocol::lineEnd) != std::string_view::npos;
}

Request RequestReader::finish() {
    Request finished = std::move(request);
    finished.id = id.get();
    finished.nbArguments = std::max(nbWords - 1, 0);
    if (!finished.text.empty())
        boost::algorithm::trim_right_if(finished.text, isSpace);
    *this = RequestReader();
    return finished;
}

void RequestReader::addSpace(char character) {
    inWord = false;
    if (nbWords == 3 && request.text.size() + 1 < Request::textSize)
        request.text += character == protocol::lineEnd ? ' ' : character;
}

void RequestReader::addToWord(char character) {
    if (!inWord)
        nbWords = std::min(nbWords + 1, 3);
    inWord = true;
    if (nbWords == 1 && request.nbBytes < Request::wordSize)
        request.word[request.nbBytes++] = character;
    else if (nbWords == 2)
        id.add(character);
    else if (nbWords == 3 && request.text.size() < Request::textSize)
        request.text += character;
}

} // namespace norvane
