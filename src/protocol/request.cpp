#include "protocol/request.h"

#include <algorithm>
#include <boost/algorithm/string/trim.hpp>
#include <iterator>
#include <limits>
#include <utility>

namespace norvane {

namespace {

bool isSpace(char character) {
    return character == ' ' || (character >= '\t' && character <= '\r');
}

static_assert(protocol::nbFreeTokens.size() < Request::wordSize, "the longest command");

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

bool isHttp(const Request& request) {
    static constexpr std::string_view methods[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                   "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    return std::find(std::begin(methods), std::end(methods), request.getCommand()) !=
           std::end(methods);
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
    const std::size_t textBegin = nbWords == 3 ? 0 : addBeforeText(bytes);
    if (textBegin < bytes.size())
        addToText(bytes.substr(textBegin));
    return bytes.find(protocol::lineEnd) != std::string_view::npos;
}

Request RequestReader::finish() {
    Request finished{request.word, request.nbBytes, id.get(), std::max(nbWords - 1, 0), {}};
    if (nbWords == 3)
        moveText(finished.text);
    request.nbBytes = 0;
    id = TokenIdReader();
    nbWords = 0;
    inWord = false;
    ++nbFinished;
    return finished;
}

std::size_t RequestReader::addBeforeText(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (isSpace(bytes[at])) {
            inWord = false;
            continue;
        }
        if (!inWord) {
            inWord = true;
            if (++nbWords == 3)
                return at;
        }
        if (nbWords == 2)
            id.add(bytes[at]);
        else if (request.nbBytes < Request::wordSize)
            request.word[request.nbBytes++] = bytes[at];
    }
    return bytes.size();
}

void RequestReader::addToText(std::string_view bytes) {
    for (const char character : bytes) {
        // White space does not fill the text: if it does, there was more.
        if (request.text.size() < Request::textSize - (isSpace(character) ? 1 : 0))
            request.text += character == protocol::lineEnd ? ' ' : character;
    }
}

void RequestReader::moveText(std::string& to) {
    to.swap(request.text);
    boost::algorithm::trim_right_if(to, isSpace);
}

} // namespace norvane
