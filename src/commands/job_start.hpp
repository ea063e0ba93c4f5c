// The start of every blocking job of one family of commands. In test builds it is also the place where
// a test makes a job end abnormally (by throwing from the fault it sets), to see how the dispatcher
// answers a lost job; in other builds it does nothing.
#pragma once

#include <functional>
#include <string_view>

namespace qp::commands {

class JobStart {
public:
    using Fault = std::function<void(std::string_view command)>;

    void begin([[maybe_unused]] std::string_view command) const {
#ifdef QP_TEST_HOOKS
        if (fault_) fault_(command);
#endif
    }

#ifdef QP_TEST_HOOKS
    void set_fault(Fault fault) { fault_ = std::move(fault); }

private:
    Fault fault_;
#endif
};

}  // namespace qp::commands
