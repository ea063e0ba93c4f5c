// Results as the whole code base uses them: a value, or the exact user-visible error text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace qp {

// std::expected itself carries no [[nodiscard]] in this standard library, so a call whose error nobody
// reads would compile silently. This thin class adds the attribute (the two comparisons after it keep ==
// as it was): it is built from anything the std::expected is built from (a value, fail(...), another
// result), and from a plain std::expected of the same types. A result that is meant to be dropped goes
// through ignore_logged (common/fault.hpp), which leaves its error in the diagnostic log.
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
public:
    using Base = std::expected<T, std::string>;
    using Base::Base;

    Result() = default;
    Result(const Base& base) : Base(base) {}
    Result(Base&& base) : Base(std::move(base)) {}
};

using Status = Result<void>;

// The standard library's value comparison takes any right-hand side, so comparing a result with an error
// or with another result would be ambiguous or would read the other side as a value. Both sides here are
// deduced, so neither takes part in any other comparison.
template <class T, class E>
constexpr bool operator==(const Result<T>& left, const std::unexpected<E>& right) {
    return static_cast<const typename Result<T>::Base&>(left) == right;
}
template <class T, class U>
constexpr bool operator==(const Result<T>& left, const Result<U>& right) {
    return static_cast<const typename Result<T>::Base&>(left) == static_cast<const typename Result<U>::Base&>(right);
}

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

inline Status ok() { return {}; }

// The error, if any, put behind the operation's fixed sentence ("Unable to load campaign: " + error).
template <class T>
Result<T> prefixed(Result<T> result, std::string_view prefix) {
    if (!result) return fail(std::string(prefix) + std::move(result).error());
    return result;
}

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
