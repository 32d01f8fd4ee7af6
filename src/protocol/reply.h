#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace norvane {

/// The reply line of a status word and its items: a blank before each item, a line feed at the end.
std::string buildReply(std::string_view status, std::initializer_list<std::string_view> items);

} // namespace norvane
