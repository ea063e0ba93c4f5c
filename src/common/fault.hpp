// Faults that no caller can be told of: a job or a timer that threw on a thread whose only duty is to go
// on with the next one. Each becomes one ERROR line in the diagnostic log, which the application points
// this at once its log is open; until then (and in a process without one) the line goes to standard error.
#pragma once

#include <functional>
#include <string_view>

namespace qp {

// Receives the event and the message of one ERROR line.
using FaultSink = std::function<void(std::string_view event, std::string_view message)>;
void set_fault_sink(FaultSink sink);

// Call from inside a catch block only: reports the exception being handled as "<where>: <its text>",
// under the event "job_failed". Never throws.
void report_current_exception(std::string_view where) noexcept;

}  // namespace qp
