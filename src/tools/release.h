#pragma once

#include "tools/controlclient.h"

#include <string>
#include <vector>

namespace norvane::tools {

/// What is wrong with the text as a token id; empty if it is one.
std::string judgeTokenId(const std::string& text);

/// Gives tokens back for whoever holds them, one after the other, and prints the server's reply to
/// each. Throws what HostTokenClient::releaseToken() throws, with those of before given back.
void releaseTokens(ControlClient& client, const std::vector<std::string>& ids);

} // namespace norvane::tools
