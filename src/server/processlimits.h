#pragma once

namespace norvane {

/// Raises this process's soft limit of open descriptors to the hard one: each connection takes one.
/// Where the system refuses, the old limit stays and the server serves fewer connections at once.
void raiseDescriptorLimit();

/// Whether fewer than 256 descriptors are left, or a quarter of the limit if that is less: those
/// are for the ports that are not encrypted.
bool lacksDescriptors();

} // namespace norvane
