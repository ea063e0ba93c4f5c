/*
 * Remembers which thread initialised GTK and sends work to it. A job runs at once on that thread;
 * from elsewhere it moves to the heap and is queued as a one-shot idle source, which frees it
 * after the run.
 */
#include "platform/gtk_main_thread.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace qp::platform::gtk {
namespace {

std::atomic<bool> g_available{false};
std::thread::id g_main_thread;
std::once_flag g_init_once;
bool g_init_result = false;

gboolean run_job(gpointer data) {
    auto* job = static_cast<std::function<void()>*>(data);
    (*job)();
    return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool init() {
    std::call_once(g_init_once, [] {
        g_init_result = gtk_init_check(nullptr, nullptr) != FALSE;
        if (g_init_result) {
            g_main_thread = std::this_thread::get_id();
            // Stored last, with release order, so a thread that sees true in available() also sees
            // g_main_thread.
            g_available.store(true, std::memory_order_release);
        }
    });
    // A later call from another thread gets false even when GTK is up.
    return g_init_result && std::this_thread::get_id() == g_main_thread;
}

bool available() { return g_available.load(std::memory_order_acquire); }

bool on_main_thread() { return available() && std::this_thread::get_id() == g_main_thread; }

void run_on_main(std::function<void()> job) {
    if (!job) return;
    if (on_main_thread()) {
        job();
        return;
    }
    // The default main context is the GTK loop's; g_idle_add is safe from any thread.
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_job, new std::function<void()>(std::move(job)), delete_job);
}

void run_main_loop() { gtk_main(); }

void quit_main_loop() {
    run_on_main([] {
        // gtk_main_quit needs a running loop; without one the request does nothing.
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

}  // namespace qp::platform::gtk
