// Records described once. A record lists its fields (the key the page sees and the member holding the
// value) in a static fields(), in the order the page reads them. That one list drives the record's JSON
// writer here and its strict reader in the commands, so a new field is one new line in the list.
// Records whose shape is irregular (computed keys, nested values) keep a hand-written writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json.hpp"

namespace qp {

template <class Record, class Member>
struct Field {
    std::string_view key;
    Member Record::*member;
};

// field("language", &AppSettings::language): the types follow from the member pointer.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
    return {key, member};
}

// A record whose static fields() answers a tuple of Field.
template <class Record>
concept DescribedRecord = requires { Record::fields(); };

namespace detail {

template <class T>
Json field_value(const T& value) {
    return Json(value);
}

template <class T>
Json field_value(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace detail

// The record as a JSON object with the listed keys in list order; an empty optional is written as null
// and a member the list leaves out is never written.
template <DescribedRecord Record>
Json write_record(const Record& record) {
    Json json = Json::object();
    std::apply(
        [&](const auto&... fields) {
            ((json[std::string(fields.key)] = detail::field_value(record.*(fields.member))), ...);
        },
        Record::fields());
    return json;
}

}  // namespace qp
