// GTK is used from one thread only: the process main thread, which runs the GTK main loop. Requests from
// the command strand, the blocking pool or service threads are marshalled there through these helpers.
#pragma once

#include <functional>

namespace qp::platform::gtk {

// Initialises GTK on the calling thread and records it as the GTK thread. False without a display.
bool init();

// True once init succeeded in this process.
bool available();

bool on_main_thread();

// Runs job on the GTK thread: at once when called there, otherwise queued to its main loop.
void run_on_main(std::function<void()> job);

// Runs the GTK main loop until quit() (on the GTK thread).
void run_main_loop();
void quit_main_loop();

}  // namespace qp::platform::gtk
