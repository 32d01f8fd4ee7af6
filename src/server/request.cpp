#include "server/request.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace norvane {

namespace {

bool isSpace(char character) {
    return character == ' ' || (character >= '\t' && character <= '\r');
}

/// Cuts the first word off the text; empty if there is none.
std::string_view nextWord(std::string_view& text) {
    const auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto end = std::find_if(begin, text.end(), isSpace);
    const auto word = text.substr(begin - text.begin(), end - begin);
    text.remove_prefix(end - text.begin());
    return word;
}

} // namespace

Request parseRequest(std::string_view text) {
    Request request;
    request.command = nextWord(text);
    request.argument = nextWord(text);
    if (!request.argument.empty())
        request.nbArguments = nextWord(text).empty() ? 1 : 2;
    return request;
}

TokenId parseTokenId(std::string_view word) {
    const bool negative = !word.empty() && word[0] == '-';
    if (negative || (!word.empty() && word[0] == '+'))
        word.remove_prefix(1);
    TokenId id = 0;
    const auto error = std::from_chars(word.data(), word.data() + word.size(), id).ec;
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<TokenId>::max();
    return negative ? TokenId(0) - id : id;
}

} // namespace norvane
