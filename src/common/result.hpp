// Results as the whole code base uses them: a value, or the exact user-visible error text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace qp {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

inline Status ok() { return {}; }

}  // namespace qp

// Unwraps a Result inside a function that itself returns a Result, passing the error on unchanged.
// Uses a GNU statement expression, which g++ and clang both accept.
#define QP_TRY(expr)                                                         \
    ({                                                                       \
        auto&& qp_try_result_ = (expr);                                      \
        if (!qp_try_result_) return ::qp::fail(std::move(qp_try_result_).error()); \
        std::move(qp_try_result_).value();                                   \
    })

// Same as QP_TRY for Result<void>/Status, where there is no value to unwrap.
#define QP_CHECK(expr)                                                       \
    do {                                                                     \
        auto&& qp_check_result_ = (expr);                                    \
        if (!qp_check_result_) return ::qp::fail(std::move(qp_check_result_).error()); \
    } while (0)
