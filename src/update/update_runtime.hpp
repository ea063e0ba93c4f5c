// The mandatory-update flag and the one-at-a-time lock of the update check. A cheap handle: copies share
// the same flag and the same lock for the whole run.
#pragma once

#include <atomic>
#include <memory>

namespace qp::update {

inline constexpr const char* kUpdateRequiredText =
    "A required QuillPoster update must be installed before sending or automation can continue.";

class UpdateRuntime {
public:
    // The flag starts false and the lock free. Cannot fail.
    static UpdateRuntime create();

    // Sequentially consistent load, done by every sender right before it acts.
    bool required() const;
    // Written only by the update check.
    void set_required(bool value) const;

    // Held for the whole of one update check; releases on destruction.
    class CheckGuard {
    public:
        CheckGuard(CheckGuard&& other) noexcept : busy_(std::move(other.busy_)) {}
        CheckGuard(const CheckGuard&) = delete;
        CheckGuard& operator=(const CheckGuard&) = delete;
        CheckGuard& operator=(CheckGuard&&) = delete;
        ~CheckGuard();

    private:
        friend class UpdateRuntime;
        explicit CheckGuard(std::shared_ptr<std::atomic<bool>> busy) : busy_(std::move(busy)) {}
        std::shared_ptr<std::atomic<bool>> busy_;
    };

    // A second caller is refused at once, never queued: nullptr-like empty result while a check runs.
    std::unique_ptr<CheckGuard> try_begin_check() const;

private:
    UpdateRuntime(std::shared_ptr<std::atomic<bool>> required, std::shared_ptr<std::atomic<bool>> busy)
        : required_(std::move(required)), busy_(std::move(busy)) {}
    std::shared_ptr<std::atomic<bool>> required_;
    std::shared_ptr<std::atomic<bool>> busy_;
};

}  // namespace qp::update
