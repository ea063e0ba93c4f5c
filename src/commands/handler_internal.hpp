// Readers and writers that several families of command handlers share, so that each exists once in the
// module. Internal to the commands module: its handler files include it, other modules do not.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/args.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace qp::commands {

// A JSON string as text; any other value is refused with the reader's "invalid type: ..., expected a
// string" text.
inline Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

// A compound argument decoded by its record's field list. A wrong type names the record the page should
// have sent ("struct AiKnowledge"); the decoder's message becomes the detail of the argument error.
template <class T>
Result<T> record_arg(const Args& args, std::string_view key, std::string_view type_name) {
    const auto value = QP_TRY(args.any(key));
    auto decoded = Record(value, std::string(type_name)).decode<T>();
    if (!decoded) return fail(args.invalid(key, decoded.error()));
    return decoded;
}

// Described records as one JSON array, each written with its listed keys.
template <class T>
Json records_json(const std::vector<T>& records) {
    Json list = Json::array();
    for (const auto& record : records) list.push_back(write_record(record));
    return list;
}

}  // namespace qp::commands
