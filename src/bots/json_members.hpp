// The members of one JSON object as the bot records read them: every message names the member, so an
// argument error says which member of a nested record was wrong.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "bots/keyboard.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace qp::bots {

class Members {
public:
    Members(const Json& value, TypeMismatch mismatch) : value_(value), mismatch_(mismatch) {}

    const Json* find(std::string_view name) const {
        const auto found = value_.find(std::string(name));
        return found == value_.end() ? nullptr : &*found;
    }

    std::string wrong(std::string_view name, const Json& value, std::string_view expected) const {
        return fmt::format("field `{}`: {}", name, mismatch_(value, expected));
    }

    Result<const Json*> required(std::string_view name) const {
        const auto* found = find(name);
        if (found == nullptr) return fail(fmt::format("missing field `{}`", name));
        return found;
    }

    Result<std::string> text(std::string_view name) const {
        const auto* found = QP_TRY(required(name));
        if (!found->is_string()) return fail(wrong(name, *found, "a string"));
        return found->get<std::string>();
    }

    // A text that may be left out (it is then empty) but, when given, must be a text, never null.
    Result<std::string> text_or_empty(std::string_view name) const {
        if (find(name) == nullptr) return std::string();
        return text(name);
    }

    Result<std::optional<std::string>> opt_text(std::string_view name) const {
        const auto* found = find(name);
        if (found == nullptr || found->is_null()) return std::optional<std::string>();
        if (!found->is_string()) return fail(wrong(name, *found, "a string"));
        return std::optional<std::string>(found->get<std::string>());
    }

    Result<bool> boolean(std::string_view name) const {
        const auto* found = QP_TRY(required(name));
        if (!found->is_boolean()) return fail(wrong(name, *found, "a boolean"));
        return found->get<bool>();
    }

    Result<std::int64_t> i64(std::string_view name) const {
        const auto* found = QP_TRY(required(name));
        return integer(name, *found);
    }

    Result<std::optional<std::int64_t>> opt_i64(std::string_view name) const {
        const auto* found = find(name);
        if (found == nullptr || found->is_null()) return std::optional<std::int64_t>();
        return std::optional<std::int64_t>(QP_TRY(integer(name, *found)));
    }

    // A nested value read by its own reader; a message that does not name a member gets this one's name.
    template <class Read>
    auto nested(std::string_view name, const Json& value, Read read) const {
        auto result = read(value, mismatch_);
        if (!result && !result.error().starts_with("field `") && !result.error().starts_with("missing field `"))
            return decltype(result)(fail(fmt::format("field `{}`: {}", name, std::move(result).error())));
        return result;
    }

private:
    Result<std::int64_t> integer(std::string_view name, const Json& value) const {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return fail(fmt::format("field `{}`: invalid value: integer `{}`, expected i64", name, number));
            return static_cast<std::int64_t>(number);
        }
        if (value.is_number_integer()) return value.get<std::int64_t>();
        return fail(wrong(name, value, "i64"));
    }

    const Json& value_;
    TypeMismatch mismatch_;
};

}  // namespace qp::bots
