#include "admin/jsonwriter.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace norvane {

namespace {

/// Whether the text stands for itself in a JSON string.
bool isPlain(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char character) {
        return character >= ' ' && character < 0x7f && character != '"' && character != '\\';
    });
}

} // namespace

JsonWriter& JsonWriter::open(char bracket) {
    separate();
    text += bracket;
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    text += bracket;
    return *this;
}

JsonWriter& JsonWriter::name(std::string_view member) {
    separate();
    text += '"';
    text += member;
    text += "\":";
    return *this;
}

JsonWriter& JsonWriter::add(std::string_view value) {
    separate();
    if (isPlain(value))
        text.append(1, '"').append(value).append(1, '"');
    else
        text +=
            nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return *this;
}

JsonWriter& JsonWriter::add(bool value) {
    separate();
    text += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::add(boost::posix_time::time_duration value) {
    char digits[32];
    separate();
    const double seconds = static_cast<double>(value.total_microseconds()) / 1e6;
    text.append(
        digits,
        std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed, 3).ptr);
    return *this;
}

JsonWriter& JsonWriter::add(Time value) { return addKnown(formatTime(value)); }

JsonWriter& JsonWriter::addNull() {
    separate();
    text += "null";
    return *this;
}

JsonWriter& JsonWriter::addKnown(std::string_view value) {
    return value.empty() ? addNull() : add(value);
}

void JsonWriter::separate() {
    const char last = text.empty() ? '\n' : text.back();
    if (last != '\n' && last != '{' && last != '[' && last != ':' && last != ',')
        text += ',';
}

} // namespace norvane
