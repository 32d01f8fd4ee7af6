#include "admin/metricfamilies.h"

namespace norvane {

using prometheus::MetricType;

MetricFamilies::Family& MetricFamilies::add(const std::string& name, const std::string& help,
                                            MetricType type) {
    families.push_back({name, help, type, {}});
    return families.back();
}

void MetricFamilies::gauge(const std::string& name, const std::string& help, double value) {
    add(name, help, MetricType::Gauge).metric.emplace_back().gauge.value = value;
}

void MetricFamilies::counter(const std::string& name, const std::string& help,
                             std::uint64_t value) {
    add(name, help, MetricType::Counter).metric.emplace_back().counter.value =
        static_cast<double>(value);
}

void MetricFamilies::histogram(const std::string& name, const std::string& help,
                               const Histogram& values) {
    auto& histogram = add(name, help, MetricType::Histogram).metric.emplace_back().histogram;
    histogram.sample_sum = values.getSum();
    for (std::size_t bound = 0; bound < values.getBounds().size(); ++bound) {
        histogram.sample_count += values.getCounts()[bound];
        histogram.bucket.push_back({histogram.sample_count, values.getBounds()[bound]});
    }
    // All, which the library shows as those up to infinity too.
    histogram.sample_count += values.getCounts().back();
}

prometheus::ClientMetric& MetricFamilies::addMetric(Family& family, const std::string& label,
                                                    const std::string& value) {
    auto& metric = family.metric.emplace_back();
    metric.label.push_back({label, value});
    return metric;
}

} // namespace norvane
