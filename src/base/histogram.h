#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace norvane {

/// Counts values by their size.
class Histogram {
public:
    /// The bounds in ascending order.
    explicit Histogram(std::vector<double> bounds)
        : bounds(std::move(bounds)), counts(this->bounds.size() + 1) {}

    /// Allocates nothing.
    void add(double value) {
        const auto bound = std::lower_bound(bounds.begin(), bounds.end(), value);
        ++counts[static_cast<std::size_t>(bound - bounds.begin())];
        sum += value;
    }

    const std::vector<double>& getBounds() const { return bounds; }
    /// How many values were at most each bound and more than the one before; then how many were
    /// more than the last.
    const std::vector<std::uint64_t>& getCounts() const { return counts; }
    double getSum() const { return sum; }

private:
    std::vector<double> bounds;
    std::vector<std::uint64_t> counts;
    double sum = 0;
};

} // namespace norvane
