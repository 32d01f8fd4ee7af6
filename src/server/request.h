#pragma once

#include "base/protocol.h"

#include <string_view>

namespace norvane {

/// What decides the reply to a request: its words are views into the request's text.
struct Request {
    std::string_view command;  ///< empty if the text holds no word
    std::string_view argument; ///< the first word behind the command, empty if there is none
    int nbArguments = 0;       ///< 0, 1, or 2 for any larger number
};

/// Splits a request's text at white space (blank, tab, line feed, vertical tab, form feed, carriage
/// return). All of the text belongs to the request, also what stands behind its first line feed.
/// Takes one pass at most and no memory.
Request parseRequest(std::string_view text);

/// Reads a token id as stream extraction reads an unsigned number: an optional sign, then the
/// longest run of digits; what follows is ignored, a negative number wraps around, one that is too
/// large is the largest id. A word that is no number reads as 0.
TokenId parseTokenId(std::string_view word);

} // namespace norvane
