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

// Hands one ERROR line to the installed sink, or to standard error when there is none.
void report(std::string_view event, const std::string& message) {
    FaultSink target;
    {
        std::lock_guard lock(sink_mutex());
        target = sink();
    }
    if (target) {
        target(event, message);
    } else {
        std::fprintf(stderr, "[ERROR] %.*s: %s\n", static_cast<int>(event.size()), event.data(), message.c_str());
    }
}

}  // namespace

void set_fault_sink(FaultSink sink_in) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(sink_in);
}

void report_current_exception(std::string_view where) noexcept {
    try {
        report("job_failed", std::string(where) + ": " + exception_text());
    } catch (...) {
        // Reporting itself failed (no memory, a sink that threw): nothing is left to tell.
    }
}

void report_ignored_error(std::string_view what, std::string_view error) noexcept {
    try {
        report("error_ignored", std::string(what) + ": " + std::string(error));
    } catch (...) {
        // As above: a report that cannot be made has nowhere else to go.
    }
}

}  // namespace qp
