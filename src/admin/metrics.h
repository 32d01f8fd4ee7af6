#pragma once

#include "admin/answer.h"

namespace norvane {

class Roles;
class TokenServer;
class Watcher;

/// All metrics in Prometheus' text format. Roles: null for a server that is alone.
Slices collectMetrics(TokenServer& server, Watcher& watcher, const Roles* roles);

} // namespace norvane
