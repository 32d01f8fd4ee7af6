#pragma once

#include "measure.h"

namespace norvane::bench {

/// Measures and prints requests to servers of one pool in etcd, through the active one and through
/// a standby, beside a server with leases in memory; adds the targets. ETCD_ENDPOINTS says where
/// etcd is.
void measureCluster(const Plan& plan, Targets& targets);

} // namespace norvane::bench
