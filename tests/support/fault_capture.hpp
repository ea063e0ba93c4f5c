// Catches, while it lives, the ERROR lines of faults that no caller can be told of (common/fault.hpp),
// so a test can check that a swallowed fault still left its line.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/fault.hpp"

namespace qp::test {

class FaultCapture {
public:
    struct Line {
        std::string event;
        std::string message;
    };

    FaultCapture() {
        set_fault_sink([this](std::string_view event, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back({std::string(event), std::string(message)});
        });
    }
    ~FaultCapture() { set_fault_sink(nullptr); }
    FaultCapture(const FaultCapture&) = delete;
    FaultCapture& operator=(const FaultCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace qp::test
