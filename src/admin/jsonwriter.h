#pragma once

#include "base/clock.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

/// Appends JSON to a text, with the commas that it needs. What is opened the caller closes.
///
///     JsonWriter(text).open('{').add("id", 17).add("label", "a \"text\"").close('}');
class JsonWriter {
public:
    /// The text must outlive it.
    explicit JsonWriter(std::string& text) : text(text) {}

    /// An object or an array: '{' or '['.
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    /// One that needs no escapes.
    JsonWriter& name(std::string_view member);

    /// Text that is not UTF-8 gets replacement characters.
    JsonWriter& add(std::string_view value);
    JsonWriter& add(const char* value) { return add(std::string_view(value)); }
    JsonWriter& add(const std::string& value) { return add(std::string_view(value)); }
    JsonWriter& add(bool value);
    template <typename Number>
    JsonWriter& add(Number value) {
        char digits[24];
        separate();
        text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        return *this;
    }
    /// In seconds, to the millisecond.
    JsonWriter& add(boost::posix_time::time_duration value);
    /// As formatTime() has it; null if it is not_a_date_time.
    JsonWriter& add(Time value);
    JsonWriter& addNull();
    /// The text, or null if there is none.
    JsonWriter& addKnown(std::string_view value);

    template <typename Value>
    JsonWriter& add(std::string_view member, const Value& value) {
        return name(member).add(value);
    }

private:
    /// Puts a comma where one is missing.
    void separate();

    std::string& text;
};

} // namespace norvane
