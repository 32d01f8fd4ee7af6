#pragma once

namespace norvane {

/// Raises this process's soft limit of open descriptors to the hard one: each connection takes one.
/// Where the system refuses, the old limit stays and the server serves fewer connections at once.
void raiseDescriptorLimit();

} // namespace norvane
