#pragma once

#include "base/histogram.h"

#include <cstdint>
#include <prometheus/metric_family.h>
#include <string>
#include <vector>

namespace norvane {

/// Metrics as Prometheus' library has them. A reference is good until the next family is added.
class MetricFamilies {
public:
    using Family = prometheus::MetricFamily;

    Family& add(const std::string& name, const std::string& help, prometheus::MetricType type);
    void gauge(const std::string& name, const std::string& help, double value);
    void counter(const std::string& name, const std::string& help, std::uint64_t value);
    void histogram(const std::string& name, const std::string& help, const Histogram& values);

    /// A metric with a label.
    static prometheus::ClientMetric& addMetric(Family& family, const std::string& label,
                                               const std::string& value);

    const std::vector<Family>& get() const { return families; }

private:
    std::vector<Family> families;
};

} // namespace norvane
