#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace norvane {

/// Makes line the reply of a status word and its items: one blank before each item, one line feed
/// at the end. What line held is replaced, its memory used again.
void buildReply(std::string& line, std::string_view status,
                std::initializer_list<std::string_view> items);

} // namespace norvane
