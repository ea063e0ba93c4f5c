// A cancellation flag shared between the code that starts a request and whoever may call it off, from
// any thread. Copies share one flag. A transfer waiting on the network registers a wake-up so that
// cancelling ends the wait at once instead of at its next time-out.
#pragma once

#include <functional>
#include <memory>

namespace qp::http {

class CancelToken {
public:
    // A fresh flag, not cancelled.
    CancelToken();

    // Idempotent. Runs every registered wake-up before it returns.
    void cancel() const;
    bool cancelled() const;

    // Keeps `wake` registered while it lives. Once the registration is destroyed, `wake` is neither
    // running nor will it run again, so it may capture resources that die right after.
    class Registration {
    public:
        Registration(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        Registration& operator=(Registration&&) = delete;
        ~Registration();

    private:
        friend class CancelToken;
        struct State;
        Registration(std::shared_ptr<State> state, unsigned long id) : state_(std::move(state)), id_(id) {}
        std::shared_ptr<State> state_;
        unsigned long id_ = 0;
    };

    // When the token is already cancelled, `wake` runs once right away as well.
    [[nodiscard]] Registration on_cancel(std::function<void()> wake) const;

private:
    std::shared_ptr<Registration::State> state_;
};

}  // namespace qp::http
