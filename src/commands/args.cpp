#include "commands/args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "commands/handler_internal.hpp"
#include "common/regular_file.hpp"
#include "common/utf8.hpp"

namespace qp::commands {

namespace {

// A value from the request as an error text quotes it: a megabyte string must not come back whole.
std::string quoted_part(const std::string& text) { return first_characters(text, kQuotedCharacters); }

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", to_text(value));
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            auto shown = quoted_part(text);
            if (shown.size() == text.size()) return fmt::format("string {}", to_text(value));
            return fmt::format("string {} (its first {} of {} characters)", to_text(Json(shown)), kQuotedCharacters,
                               character_count(text));
        }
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

Result<double> read_f64(const Json& value) {
    if (!value.is_number()) return fail(invalid_type(value, "f64"));
    return value.get<double>();
}

// The keys under which every command takes a file system path, at the top level or inside a record. A
// path is handed to the system as a C string, where U+0000 would end it early and another file than
// the one named would be read or replaced; keeping the list here means a new command cannot forget it.
constexpr std::array<std::string_view, 1> kPathKeys = {"path"};

Result<std::string> read_path(const Json& value) {
    auto text = QP_TRY(read_text(value));
    if (text.find('\0') != std::string::npos) return fail(kPathHasNulCharacter);
    return text;
}

using TextReader = Result<std::string> (*)(const Json&);

TextReader text_reader_for(std::string_view key) {
    return std::find(kPathKeys.begin(), kPathKeys.end(), key) != kPathKeys.end() ? read_path : read_text;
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

// Builds the value straight from the parser's events. nlohmann/json's own builder inserts each object
// member with a scan of the members so far (its ordered object is a vector), which made a large object
// cost quadratic time; here each object keeps a hash of its keys beside it, so a member costs the same
// however many came before. The builder also watches the bounds and the repeated keys as it goes.
class BoundedBuilder {
public:
    using string_t = Json::string_t;

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
    bool number_float(Json::number_float_t value, const string_t&) { return place(Json(value)); }
    bool string(string_t& value) { return place(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return place(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& key) {
        auto& top = open_.back();
        auto& members = static_cast<Json::object_t::Container&>(top.value->get_ref<Json::object_t&>());
        if (open_.size() == 1) top_key_ = key;
        if (auto known = top.keys.find(key); known != top.keys.end()) {
            // The later value replaces the earlier one in its place, as nlohmann/json does.
            auto detail = fmt::format("duplicate field `{}`", quoted_part(key));
            if (first_duplicate_.empty()) first_duplicate_ = detail;
            duplicates_.emplace(top_key_, std::move(detail));
            slot_ = &members[known->second].second;
            return true;
        }
        if (members.size() >= kMaxObjectMembers)
            return refuse(fmt::format("more than {} members in one object", kMaxObjectMembers));
        top.keys.emplace(key, members.size());
        members.emplace_back(std::move(key), nullptr);
        slot_ = &members.back().second;
        return true;
    }

    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& error) {
        // The parser's message ends with the token it was reading, which for a string is everything
        // since its opening quote.
        std::string message = error.what();
        auto read = message.find("last read: '");
        auto at = read == std::string::npos ? read : message.find(token, read);
        if (at != std::string::npos && character_count(token) > kQuotedCharacters)
            message.replace(at, token.size(), quoted_part(repair_utf8(token, Utf8Repair::EachByte)) + "\u2026");
        error_ = std::move(message);
        return false;
    }

    Result<Json> finish(bool parsed) {
        if (!parsed) return fail(error_.empty() ? std::string("the arguments could not be parsed") : error_);
        return std::move(root_);
    }

    const std::string& first_duplicate() const { return first_duplicate_; }
    std::map<std::string, std::string, std::less<>> take_duplicates() { return std::move(duplicates_); }

private:
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys;  // member positions of an object
    };

    // Where the next value goes: the root, the end of the open array, or the member whose key came last.
    // A pointer into a container stays valid while that value is open, because nothing is added to its
    // parent until it closes.
    Json* slot_for(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        auto* top = open_.back().value;
        if (top->is_array()) {
            auto& elements = top->get_ref<Json::array_t&>();
            if (elements.size() >= kMaxArrayElements) {
                refuse(fmt::format("more than {} elements in one array", kMaxArrayElements));
                return nullptr;
            }
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    bool place(Json&& value) { return slot_for(std::move(value)) != nullptr; }

    bool open(Json&& container) {
        if (open_.size() >= kMaxNesting) return refuse(fmt::format("nesting deeper than {} levels", kMaxNesting));
        auto* placed = slot_for(std::move(container));
        if (placed == nullptr) return false;
        open_.push_back(Open{placed, {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    // Names the top-level argument the refused part belongs to, when there is one.
    bool refuse(std::string detail) {
        if (open_.size() > 1 && root_.is_object()) detail += fmt::format(" (under `{}`)", quoted_part(top_key_));
        error_ = std::move(detail);
        return false;
    }

    Json root_;
    std::vector<Open> open_;
    Json* slot_ = nullptr;
    std::string top_key_;
    std::string first_duplicate_;
    std::map<std::string, std::string, std::less<>> duplicates_;
    std::string error_;
};

Result<Json> parse_bounded(std::string_view text, BoundedBuilder& builder) {
    try {
        return builder.finish(Json::sax_parse(text, &builder));
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_secret_type(const Json& value, std::string_view expected) {
    auto described = describe(value);
    // "string \"...\"", "integer `5`": the type is the first word.
    described = described.substr(0, described.find(' '));
    return fmt::format("invalid type: {}, expected {}", described, expected);
}

Result<Json> parse_strict(std::string_view text) {
    BoundedBuilder builder;
    auto value = QP_TRY(parse_bounded(text, builder));
    if (!builder.first_duplicate().empty()) return fail(builder.first_duplicate());
    return value;
}

Result<ParsedArgs> parse_args(std::string_view text) {
    ParsedArgs parsed;
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return parsed;
    BoundedBuilder builder;
    auto value = QP_TRY(parse_bounded(text, builder));
    if (!value.is_object()) return fail("the command arguments must be a JSON object");
    parsed.object = std::move(value);
    parsed.duplicates = builder.take_duplicates();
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
auto read_u32 = [](const Json& v) { return read_integer<std::uint32_t>(v, "u32"); };

}  // namespace

Result<std::int64_t> Args::i64(std::string_view key) const { return required_arg<std::int64_t>(*this, find(key), key, read_i64); }
Result<std::int32_t> Args::i32(std::string_view key) const { return required_arg<std::int32_t>(*this, find(key), key, read_i32); }
Result<bool> Args::boolean(std::string_view key) const { return required_arg<bool>(*this, find(key), key, read_bool); }
Result<std::string> Args::text(std::string_view key) const {
    return required_arg<std::string>(*this, find(key), key, text_reader_for(key));
}
Result<std::optional<std::int64_t>> Args::opt_i64(std::string_view key) const {
    return optional_arg<std::int64_t>(*this, find(key), key, read_i64);
}
Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const {
    return optional_arg<bool>(*this, find(key), key, read_bool);
}
Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    return optional_arg<std::string>(*this, find(key), key, text_reader_for(key));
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
Result<Json> Args::any(std::string_view key) const {
    return required_arg<Json>(*this, find(key), key, [](const Json& v) -> Result<Json> { return v; });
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
Result<std::uint32_t> Record::u32(std::string_view field) const {
    return required_field<std::uint32_t>(find(field), field, read_u32);
}
Result<bool> Record::boolean(std::string_view field) const { return required_field<bool>(find(field), field, read_bool); }
Result<double> Record::f64(std::string_view field) const { return required_field<double>(find(field), field, read_f64); }
Result<std::string> Record::text(std::string_view field) const {
    return required_field<std::string>(find(field), field, text_reader_for(field));
}
Result<std::optional<std::int64_t>> Record::opt_i64(std::string_view field) const {
    return optional_field<std::int64_t>(find(field), read_i64);
}
Result<std::optional<bool>> Record::opt_boolean(std::string_view field) const {
    return optional_field<bool>(find(field), read_bool);
}
Result<std::optional<std::string>> Record::opt_text(std::string_view field) const {
    return optional_field<std::string>(find(field), text_reader_for(field));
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

namespace {

// Marks the binary value that carries an answer's finished text; no other part of the code base makes
// binary JSON values.
constexpr std::uint64_t kPrewrittenSubtype = 0x51;

}  // namespace

std::string to_text(const Json& value) {
    if (value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kPrewrittenSubtype) {
        const auto& bytes = value.get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json prewritten_json(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kPrewrittenSubtype);
}

std::string lossy_utf8(std::string_view bytes) {
    // Round-trips through the JSON writer, whose replace mode is the one UTF-8 repair in the code base.
    auto quoted = Json(std::string(bytes)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return Json::parse(quoted).get<std::string>();
}

}  // namespace qp::commands
