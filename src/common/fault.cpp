#include "common/fault.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

namespace qp {

namespace {

std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

FaultSink& sink() {
    static FaultSink installed;
    return installed;
}

std::string exception_text() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception of an unknown type";
    }
}

}  // namespace

void set_fault_sink(FaultSink sink_in) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(sink_in);
}

void report_current_exception(std::string_view where) noexcept {
    try {
        const auto message = std::string(where) + ": " + exception_text();
        FaultSink target;
        {
            std::lock_guard lock(sink_mutex());
            target = sink();
        }
        if (target) {
            target("job_failed", message);
        } else {
            std::fprintf(stderr, "[ERROR] job_failed: %s\n", message.c_str());
        }
    } catch (...) {
        // Reporting itself failed (no memory, a sink that threw): nothing is left to tell.
    }
}

}  // namespace qp
