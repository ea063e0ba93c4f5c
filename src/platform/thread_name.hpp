// Thread names: Linux keeps at most 15 characters of a thread's name, so the OS gets a shortened name
// while logs and diagnostics keep the full one.
#pragma once

#include <string>
#include <string_view>

namespace qp::platform {

// Names the calling thread: the first 15 bytes for the OS, the full name for current_thread_name().
void set_thread_name(std::string_view full_name);
// The name the OS keeps for a full name.
std::string os_thread_name(std::string_view full_name);
// The full name given to this thread, or "" when it was never named.
const std::string& current_thread_name();

}  // namespace qp::platform
