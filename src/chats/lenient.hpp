// Lenient reading of TDLib's objects inside the chats module: a value that is absent, or of another JSON
// type than the one asked for, reads as nothing, so a malformed object never fails a reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "telegram/td_values.hpp"

namespace qp::chats::lenient {

// The value at a JSON pointer written as text ("/a/b") inside object, which may be null.
inline const Json* at(const Json* object, const char* pointer) {
    return object != nullptr ? telegram::at_pointer(*object, pointer) : nullptr;
}

inline std::optional<std::int64_t> int_at(const Json* object, const char* pointer) {
    const Json* value = at(object, pointer);
    return value != nullptr ? telegram::json_int64(*value) : std::nullopt;
}

inline std::optional<bool> bool_at(const Json* object, const char* pointer) {
    const Json* value = at(object, pointer);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

inline std::optional<std::string> text_at(const Json* object, const char* pointer) {
    const Json* value = at(object, pointer);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace qp::chats::lenient
