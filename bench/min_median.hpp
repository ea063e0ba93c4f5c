// The min and median of a benchmark's repeated measurements, as every figure is printed.
#pragma once

#include <algorithm>
#include <vector>

namespace qp::bench {

struct Figures {
    double min = 0;
    double median = 0;
};

// Of at least one value.
inline Figures figures_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2]};
}

}  // namespace qp::bench
