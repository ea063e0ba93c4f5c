/*
 * Stores the full name in thread-local storage, so a thread reads back only the name it set
 * itself.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

namespace qp::platform {

namespace {
thread_local std::string full_thread_name;
}

std::string os_thread_name(std::string_view full_name) { return std::string(full_name.substr(0, 15)); }

void set_thread_name(std::string_view full_name) {
    full_thread_name.assign(full_name);
    // The shortened form is required: pthread_setname_np rejects a longer name instead of cutting
    // it.
    pthread_setname_np(pthread_self(), os_thread_name(full_name).c_str());
}

const std::string& current_thread_name() { return full_thread_name; }

}  // namespace qp::platform
