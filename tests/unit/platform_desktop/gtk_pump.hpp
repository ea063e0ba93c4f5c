// Helpers for tests that drive the real GTK backends: they need a display (the project's test session
// provides Xvfb) and run the GTK main loop on the test thread while they wait.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/gtk_main_thread.hpp"

namespace qp::testing {

inline bool have_display() { return platform::gtk::init(); }

// Runs the main loop until the condition holds. The limit only keeps a broken test from hanging; no test
// depends on how fast anything happens.
inline bool pump_until(const std::function<bool()>& condition,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void pump_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace qp::testing
