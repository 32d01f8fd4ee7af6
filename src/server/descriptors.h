#pragma once

namespace norvane {

/// Whether fewer than 256 descriptors are left, or a quarter of the limit if that is less: those
/// are for the ports that are not encrypted.
bool lacksDescriptors();

} // namespace norvane
