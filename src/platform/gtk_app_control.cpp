#include "platform/gtk_app_control.hpp"

#include "platform/gtk_main_thread.hpp"

namespace qp::platform {

void GtkAppControl::exit(int status) { request({status, false}); }

void GtkAppControl::restart() { request({0, true}); }

void GtkAppControl::request(ExitRequest request) {
    {
        std::lock_guard lock(mutex_);
        // The first request wins: a close of the window during a restart must not turn it into an exit.
        if (request_) return;
        request_ = request;
    }
    gtk::quit_main_loop();
}

ExitRequest GtkAppControl::run_until_exit() {
    {
        std::lock_guard lock(mutex_);
        if (request_) return *request_;
    }
    gtk::run_main_loop();
    std::lock_guard lock(mutex_);
    return request_.value_or(ExitRequest{});
}

}  // namespace qp::platform
