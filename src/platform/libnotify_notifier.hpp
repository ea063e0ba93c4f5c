// Notifications through libnotify (the desktop's org.freedesktop.Notifications server). Each notice is
// shown on the GTK thread and kept alive until the server closes it, so its "default" action (the click)
// arrives on the GTK main loop; no thread waits for a click. Errors are ignored and nothing is logged.
#pragma once

#include <memory>

#include "platform/shell.hpp"

namespace qp::platform {

class LibnotifyNotifier final : public Notifier {
public:
    // Registers the application name with libnotify. Use after gtk::init() (or with a running default
    // main loop in tests).
    static std::unique_ptr<LibnotifyNotifier> create();
    void show(NotificationRequest request) override;
};

}  // namespace qp::platform
