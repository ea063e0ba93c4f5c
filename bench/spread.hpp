// Repeated measurements summarised as their minimum and median, and the same for a baseline measured in
// the same run with the rounds taking turns: a single run on a shared machine says little, the least
// disturbed round is the fairest, and the median shows how far the rest strayed from it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace qp::bench {

struct Spread {
    double min = 0;
    double median = 0;
};

inline Spread spread_of(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    const auto n = samples.size();
    return {samples.front(), n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2};
}

inline double timed(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `rounds` rounds of each side, alternating and swapping which goes first every round, so that a
// disturbance lasting a while falls on both alike. Answers the seconds of each side's rounds.
inline std::pair<Spread, Spread> alternate(int rounds, const std::function<void()>& measured,
                                           const std::function<void()>& baseline) {
    std::vector<double> first, second;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            first.push_back(timed(measured));
            second.push_back(timed(baseline));
        } else {
            second.push_back(timed(baseline));
            first.push_back(timed(measured));
        }
    }
    return {spread_of(first), spread_of(second)};
}

// One line per figure: "label: min X ms, median Y ms", each time divided by `per` (calls per round).
inline void print_time(const char* label, Spread seconds, double per = 1) {
    std::printf("    %-52s min %9.3f ms  median %9.3f ms\n", label, seconds.min * 1000 / per,
                seconds.median * 1000 / per);
}

// The ratio of two spreads, min to min and median to median, beside its goal ("at most" or "at least";
// none when goal is 0).
inline void print_ratio(const char* label, Spread measured, Spread floor, double goal, bool at_most = true) {
    const double by_min = floor.min > 0 ? measured.min / floor.min : 0;
    const double by_median = floor.median > 0 ? measured.median / floor.median : 0;
    if (goal <= 0) {
        std::printf("    %s: min %.3f  median %.3f\n", label, by_min, by_median);
        return;
    }
    std::printf("    %s: min %.3f  median %.3f  (goal %s %.2f)\n", label, by_min, by_median,
                at_most ? "at most" : "at least", goal);
}

}  // namespace qp::bench
