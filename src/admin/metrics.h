#pragma once

#include "admin/answer.h"

namespace norvane {

class ProcessFigures;
class Roles;
class TokenServer;
class Watcher;

/// All metrics in Prometheus' text format; without what cannot be found out. Roles: null for a
/// server that is alone.
Slices collectMetrics(TokenServer& server, Watcher& watcher, const Roles* roles,
                      const ProcessFigures& process);

} // namespace norvane
