#pragma once

#include "protocol/protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

/// What decides the reply to a request.
struct Request {
    /// The bytes of the command word that are kept. Every command is shorter: a word that fills
    /// them is none, however long it is.
    static constexpr std::size_t wordSize = 16;

    /// The bytes of the text that are kept. A text that fills them was longer than a text may be:
    /// what they end in stands for the rest of it.
    static constexpr std::size_t textSize = 161;

    std::string_view getCommand() const { return {word.data(), nbBytes}; }

    std::array<char, wordSize> word{};
    std::size_t nbBytes = 0; ///< of the command word; 0 if the request holds no word
    TokenId id = 0;          ///< the first argument, as TokenIdReader reads it
    int nbArguments = 0;     ///< 0, 1, or 2 for any larger number
    /// From the second argument on to the end of the last, parted as they came, but for line feeds,
    /// which are blanks here. Empty where there is no second argument.
    std::string text;
};

/// Whether the request begins like one of HTTP: a browser has been led here.
bool isHttp(const Request& request);

/// The line of a request, with which another server does what it would do with the request itself.
std::string buildRequest(const Request& request);

/// Reads a token id as stream extraction reads an unsigned number: an optional sign, then the
/// longest run of digits; what follows is ignored, a negative number wraps around, one that is too
/// large is the largest id. A word that is no number reads as 0.
class TokenIdReader {
public:
    /// Takes the next byte of the word.
    void add(char character);
    TokenId get() const;

private:
    enum class Expected : char { sign, digit, nothing };

    std::uint64_t value = 0; ///< of the digits, or one more than the largest id
    bool negative = false;
    Expected expected = Expected::sign;
};

/// Judges a request while it arrives; takes the same memory for a line of any length.
///
///     if (reader.add(bytes))             // what one read has brought
///         answer(reader.finish());
///
/// The read that brings the first line feed completes the request, and all of that read belongs to
/// it. Words are split at white space: blank, tab, line feed, vertical tab, form feed, carriage
/// return.
class RequestReader {
public:
    /// Takes what one read has brought; true if that completes the request.
    bool add(std::string_view bytes);
    /// The request; what is added next belongs to another one.
    Request finish();
    /// Whether it has finished one so far.
    bool isFirst() const { return nbFinished == 1; }

private:
    /// Takes the bytes up to the text, and says how many that are.
    std::size_t addBeforeText(std::string_view bytes);
    void addToText(std::string_view bytes);
    void moveText(std::string& to);

    Request request;
    TokenIdReader id;
    int nbWords = 0; ///< 3 for any larger number
    bool inWord = false;
    std::uint64_t nbFinished = 0;
};

} // namespace norvane
