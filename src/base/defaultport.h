#pragma once

namespace norvane {

/// The TCP port of a token server where nothing else is configured.
constexpr unsigned short defaultPort = 7462;

} // namespace norvane
