#include "commands/args.hpp"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <vector>

namespace qp::commands {

namespace {

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", to_text(value));
        case Json::value_t::string: return fmt::format("string {}", to_text(value));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// Integers must be JSON integers (never floats) that fit the declared range.
template <class Int>
Result<Int> read_integer(const Json& value, std::string_view expected) {
    constexpr auto low = std::numeric_limits<Int>::min();
    constexpr auto high = std::numeric_limits<Int>::max();
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high))
            return fail(fmt::format("invalid value: integer `{}`, expected {}", number, expected));
        return static_cast<Int>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < static_cast<std::int64_t>(low) || number > static_cast<std::int64_t>(high))
            return fail(fmt::format("invalid value: integer `{}`, expected {}", number, expected));
        return static_cast<Int>(number);
    }
    return fail(invalid_type(value, expected));
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

template <class T, class Read>
Result<std::vector<T>> read_list(const Json& value, Read read) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) items.push_back(QP_TRY(read(element)));
    return items;
}

Result<std::vector<std::int64_t>> read_i64_list(const Json& value) {
    return read_list<std::int64_t>(value, [](const Json& v) { return read_integer<std::int64_t>(v, "i64"); });
}

Result<std::vector<std::string>> read_text_list(const Json& value) {
    return read_list<std::string>(value, read_text);
}

// Reads with duplicate detection: nlohmann/json would keep one of two equal keys without a word.
struct DuplicateWatch {
    std::vector<std::set<std::string>> open_objects;
    std::string top_key;
    std::map<std::string, std::string, std::less<>> duplicates;
    bool any = false;
    std::string first;

    bool operator()(int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
        using nlohmann::detail::parse_event_t;
        switch (event) {
            case parse_event_t::object_start: open_objects.emplace_back(); break;
            case parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case parse_event_t::key: {
                auto key = parsed.get<std::string>();
                if (depth == 1) top_key = key;
                if (!open_objects.empty() && !open_objects.back().insert(key).second) {
                    auto detail = fmt::format("duplicate field `{}`", key);
                    if (!any) first = detail;
                    any = true;
                    duplicates.emplace(top_key, detail);
                }
                break;
            }
            default: break;
        }
        return true;
    }
};

Result<Json> parse_watching(std::string_view text, DuplicateWatch& watch) {
    try {
        return Json::parse(text, [&watch](int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
            return watch(depth, event, parsed);
        });
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

Result<Json> parse_strict(std::string_view text) {
    DuplicateWatch watch;
    auto value = QP_TRY(parse_watching(text, watch));
    if (watch.any) return fail(watch.first);
    return value;
}

Result<ParsedArgs> parse_args(std::string_view text) {
    ParsedArgs parsed;
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return parsed;
    DuplicateWatch watch;
    auto value = QP_TRY(parse_watching(text, watch));
    if (!value.is_object()) return fail("the command arguments must be a JSON object");
    parsed.object = std::move(value);
    parsed.duplicates = std::move(watch.duplicates);
    return parsed;
}

std::string Args::invalid(std::string_view key, std::string_view detail) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

std::string Args::missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

Result<const Json*> Args::find(std::string_view key) const {
    if (auto duplicate = duplicates_.find(key); duplicate != duplicates_.end())
        return fail(invalid(key, duplicate->second));
    if (!object_.is_object()) return static_cast<const Json*>(nullptr);
    auto it = object_.find(std::string(key));
    if (it == object_.end()) return static_cast<const Json*>(nullptr);
    return &*it;
}

namespace {

// Shared shape of every required and optional reader: look the key up, refuse a missing one, convert.
template <class T, class Read>
Result<T> required_arg(const Args& args, Result<const Json*> found, std::string_view key, Read read) {
    if (!found) return fail(std::move(found).error());
    if (*found == nullptr) return fail(args.missing(key));
    auto value = read(**found);
    if (!value) return fail(args.invalid(key, value.error()));
    return std::move(*value);
}

template <class T, class Read>
Result<std::optional<T>> optional_arg(const Args& args, Result<const Json*> found, std::string_view key, Read read) {
    if (!found) return fail(std::move(found).error());
    if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
    auto value = read(**found);
    if (!value) return fail(args.invalid(key, value.error()));
    return std::optional<T>(std::move(*value));
}

Result<Json> read_object(const Json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "a map"));
    return value;
}

auto read_i64 = [](const Json& v) { return read_integer<std::int64_t>(v, "i64"); };
auto read_i32 = [](const Json& v) { return read_integer<std::int32_t>(v, "i32"); };

}  // namespace

Result<std::int64_t> Args::i64(std::string_view key) const { return required_arg<std::int64_t>(*this, find(key), key, read_i64); }
Result<std::int32_t> Args::i32(std::string_view key) const { return required_arg<std::int32_t>(*this, find(key), key, read_i32); }
Result<bool> Args::boolean(std::string_view key) const { return required_arg<bool>(*this, find(key), key, read_bool); }
Result<std::string> Args::text(std::string_view key) const { return required_arg<std::string>(*this, find(key), key, read_text); }
Result<std::optional<std::int64_t>> Args::opt_i64(std::string_view key) const {
    return optional_arg<std::int64_t>(*this, find(key), key, read_i64);
}
Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const {
    return optional_arg<bool>(*this, find(key), key, read_bool);
}
Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    return optional_arg<std::string>(*this, find(key), key, read_text);
}
Result<std::vector<std::int64_t>> Args::i64_list(std::string_view key) const {
    return required_arg<std::vector<std::int64_t>>(*this, find(key), key, read_i64_list);
}
Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
    return required_arg<std::vector<std::string>>(*this, find(key), key, read_text_list);
}
Result<std::optional<std::vector<std::int64_t>>> Args::opt_i64_list(std::string_view key) const {
    return optional_arg<std::vector<std::int64_t>>(*this, find(key), key, read_i64_list);
}
Result<std::optional<std::vector<std::string>>> Args::opt_text_list(std::string_view key) const {
    return optional_arg<std::vector<std::string>>(*this, find(key), key, read_text_list);
}
Result<Json> Args::object(std::string_view key) const { return required_arg<Json>(*this, find(key), key, read_object); }
Result<std::optional<Json>> Args::opt_object(std::string_view key) const {
    return optional_arg<Json>(*this, find(key), key, read_object);
}

// Records: the same conversions, with the detail alone as the error (the caller wraps it).

Status Record::expect_object() const {
    if (!value_.is_object()) return fail(invalid_type(value_, name_));
    return ok();
}

const Json* Record::find(std::string_view field) const {
    if (!value_.is_object()) return nullptr;
    auto it = value_.find(std::string(field));
    return it == value_.end() ? nullptr : &*it;
}

namespace {

template <class T, class Read>
Result<T> required_field(const Json* found, std::string_view field, Read read) {
    if (found == nullptr) return fail(fmt::format("missing field `{}`", field));
    return read(*found);
}

template <class T, class Read>
Result<std::optional<T>> optional_field(const Json* found, Read read) {
    if (found == nullptr || found->is_null()) return std::optional<T>();
    return std::optional<T>(QP_TRY(read(*found)));
}

}  // namespace

Result<std::int64_t> Record::i64(std::string_view field) const { return required_field<std::int64_t>(find(field), field, read_i64); }
Result<bool> Record::boolean(std::string_view field) const { return required_field<bool>(find(field), field, read_bool); }
Result<std::string> Record::text(std::string_view field) const { return required_field<std::string>(find(field), field, read_text); }
Result<std::optional<std::int64_t>> Record::opt_i64(std::string_view field) const {
    return optional_field<std::int64_t>(find(field), read_i64);
}
Result<std::optional<bool>> Record::opt_boolean(std::string_view field) const {
    return optional_field<bool>(find(field), read_bool);
}
Result<std::optional<std::string>> Record::opt_text(std::string_view field) const {
    return optional_field<std::string>(find(field), read_text);
}
Result<std::vector<std::int64_t>> Record::i64_list(std::string_view field) const {
    return required_field<std::vector<std::int64_t>>(find(field), field, read_i64_list);
}
Result<std::vector<std::string>> Record::text_list(std::string_view field) const {
    return required_field<std::vector<std::string>>(find(field), field, read_text_list);
}
Result<Json> Record::any(std::string_view field) const {
    return required_field<Json>(find(field), field, [](const Json& v) -> Result<Json> { return v; });
}

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string lossy_utf8(std::string_view bytes) {
    // Round-trips through the JSON writer, whose replace mode is the one UTF-8 repair in the code base.
    auto quoted = Json(std::string(bytes)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return Json::parse(quoted).get<std::string>();
}

}  // namespace qp::commands
