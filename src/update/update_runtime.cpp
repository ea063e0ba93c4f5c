/*
 * Lets one caller at a time run the update check by flipping a shared flag from false to true, and
 * clears that flag again when the returned guard is destroyed.
 */
#include "update/update_runtime.hpp"

namespace qp::update {

UpdateRuntime UpdateRuntime::create() {
    return UpdateRuntime(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false));
}

bool UpdateRuntime::required() const { return required_->load(std::memory_order_seq_cst); }

void UpdateRuntime::set_required(bool value) const { required_->store(value, std::memory_order_seq_cst); }

UpdateRuntime::CheckGuard::~CheckGuard() {
    // A moved-from guard holds no pointer, so only the guard that took the lock over frees it.
    if (busy_) busy_->store(false, std::memory_order_release);
}

std::unique_ptr<UpdateRuntime::CheckGuard> UpdateRuntime::try_begin_check() const {
    bool expected = false;
    if (!busy_->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return nullptr;
    return std::unique_ptr<CheckGuard>(new CheckGuard(busy_));
}

}  // namespace qp::update
