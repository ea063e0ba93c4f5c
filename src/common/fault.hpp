// Faults that no caller can be told of: a job or a timer that threw on a thread whose only duty is to go
// on with the next one, an event that could not be emitted, or a result whose error nobody can act on.
// Each becomes one ERROR line in the diagnostic log, which the application points this at once its log
// is open; until then (and in a process without one) the line goes to standard error.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.hpp"

namespace qp {

// Receives the event and the message of one ERROR line.
using FaultSink = std::function<void(std::string_view event, std::string_view message)>;
void set_fault_sink(FaultSink sink);

// Call from inside a catch block only: reports the exception being handled as "<where>: <its text>",
// under the event "job_failed". Never throws.
void report_current_exception(std::string_view where) noexcept;

// Reports an error that the caller deliberately goes on without as "<what>: <error>", under the event
// "error_ignored". Never throws.
void report_ignored_error(std::string_view what, std::string_view error) noexcept;

// The one way to drop a Result or Status on purpose: nothing happens when it holds a value, and its error
// becomes an ERROR line. `what` names the step (never a secret or a message's text).
template <class T>
void ignore_logged(const Result<T>& result, std::string_view what) noexcept {
    if (!result) report_ignored_error(what, result.error());
}

}  // namespace qp
