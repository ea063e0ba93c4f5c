// Strict reading of a command's argument object. The page is treated as a stranger: integers must be
// JSON integers in range, a repeated key is refused, a missing required key is refused, and every
// failure is the dispatcher's exact text "invalid args `key` for command `name`: detail".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace qp::commands {

// Bounds of one parsed body. A body comes from the page, so it is read as from a stranger: parsing is
// linear in its size, and a structure past these bounds is refused as soon as the parser meets it,
// before it costs more memory or time. The largest legitimate list is a campaign's recipients, up to
// 100,000 usernames in one array; no legitimate object comes near the member bound.
inline constexpr std::size_t kMaxNesting = 64;
inline constexpr std::size_t kMaxObjectMembers = 10'000;
inline constexpr std::size_t kMaxArrayElements = 100'000;

// How many characters of a value from the request an error text quotes.
inline constexpr std::size_t kQuotedCharacters = 200;

// Parses a request body into a JSON value, refusing repeated object keys (nlohmann/json would keep the
// last one silently) and anything past the bounds above. The error text names the repeated key:
// "duplicate field `x`". Strings with invalid UTF-8 are an error. Objects keep the body's key order.
Result<Json> parse_strict(std::string_view text);

// A command body as the dispatcher reads it: the object, plus the first repeated key found under each
// top-level key ("duplicate field `x`"). A repeat is refused only when a handler reads that key, exactly
// as an undeclared key is ignored. An empty body is the empty object. A body past the bounds above is
// an error as a whole, whichever keys the handler reads.
struct ParsedArgs {
    Json object = Json::object();
    std::map<std::string, std::string, std::less<>> duplicates;
};
Result<ParsedArgs> parse_args(std::string_view text);

// The reader's description of a mismatch: "invalid type: string \"5\", expected i64". A longer text
// is quoted with its first kQuotedCharacters characters only.
std::string invalid_type(const Json& value, std::string_view expected);
// The same text for an argument that may carry a secret (a bot token): it names the value's type only,
// "invalid type: string, expected struct BotConnectInput", so the secret never reaches an answer.
std::string invalid_secret_type(const Json& value, std::string_view expected);

class Args {
public:
    Args(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {}
    Args(std::string command, ParsedArgs parsed)
        : command_(std::move(command)), object_(std::move(parsed.object)), duplicates_(std::move(parsed.duplicates)) {}

    const std::string& command() const { return command_; }
    const Json& raw() const { return object_; }

    Result<std::int64_t> i64(std::string_view key) const;
    Result<std::int32_t> i32(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
    Result<std::optional<bool>> opt_boolean(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<std::vector<std::int64_t>> i64_list(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    Result<std::optional<std::vector<std::int64_t>>> opt_i64_list(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) const;
    // The raw JSON object under the key, for compound records decoded with a Record reader.
    Result<Json> object(std::string_view key) const;
    Result<std::optional<Json>> opt_object(std::string_view key) const;
    // The value under the key whatever its type, for a record whose reader names the type it expects
    // ("struct ContactInput") in its own mismatch text.
    Result<Json> any(std::string_view key) const;

    // Formats the dispatcher's text for a failed argument.
    std::string invalid(std::string_view key, std::string_view detail) const;
    std::string missing(std::string_view key) const;

private:
    // The value under key, or nullptr when missing; a repeated key is an error.
    Result<const Json*> find(std::string_view key) const;
    std::string command_;
    Json object_;
    std::map<std::string, std::string, std::less<>> duplicates_;
};

// Field-by-field decoding of a compound record (`settings`, `input`, `query`, ...). Its errors become
// the detail of the argument's "invalid args" text: "missing field `x`", "invalid type: ... expected ...".
class Record {
public:
    // name is what the reader expects, used in type mismatches ("struct AppSettings").
    explicit Record(const Json& value, std::string name = "a map") : value_(value), name_(std::move(name)) {}

    // The record must be a JSON object.
    Status expect_object() const;

    Result<std::int64_t> i64(std::string_view field) const;
    // Page numbers and sizes: a negative, fractional or too large number is refused, never clamped.
    Result<std::uint32_t> u32(std::string_view field) const;
    Result<bool> boolean(std::string_view field) const;
    // Any JSON number, integer or fraction.
    Result<double> f64(std::string_view field) const;
    Result<std::string> text(std::string_view field) const;
    Result<std::optional<std::int64_t>> opt_i64(std::string_view field) const;
    Result<std::optional<bool>> opt_boolean(std::string_view field) const;
    Result<std::optional<std::string>> opt_text(std::string_view field) const;
    Result<std::vector<std::int64_t>> i64_list(std::string_view field) const;
    Result<std::vector<std::string>> text_list(std::string_view field) const;
    Result<Json> any(std::string_view field) const;

    // The reader above that fits the C++ type T of a field.
    template <class T>
    Result<T> read(std::string_view field) const;

    // A whole described record: every listed field is read in list order, so the first missing or
    // mistyped one is the one reported; keys the list does not name are ignored.
    template <DescribedRecord T>
    Result<T> decode() const;

private:
    const Json* find(std::string_view field) const;
    const Json& value_;
    std::string name_;
};

template <class T>
Result<T> Record::read(std::string_view field) const {
    if constexpr (std::is_same_v<T, std::string>) return text(field);
    else if constexpr (std::is_same_v<T, bool>) return boolean(field);
    else if constexpr (std::is_same_v<T, double>) return f64(field);
    else if constexpr (std::is_same_v<T, std::int64_t>) return i64(field);
    else if constexpr (std::is_same_v<T, std::uint32_t>) return u32(field);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>) return opt_text(field);
    else if constexpr (std::is_same_v<T, std::optional<bool>>) return opt_boolean(field);
    else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) return opt_i64(field);
    else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) return i64_list(field);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return text_list(field);
    else if constexpr (std::is_same_v<T, Json>) return any(field);
    else static_assert(!sizeof(T), "a record field of a type the reader does not know");
}

template <DescribedRecord T>
Result<T> Record::decode() const {
    QP_CHECK(expect_object());
    T record;
    Status status = ok();
    const auto read_one = [&](const auto& field) {
        using Member = std::remove_cvref_t<decltype(record.*(field.member))>;
        auto value = read<Member>(field.key);
        if (!value) {
            status = fail(std::move(value).error());
            return false;
        }
        record.*(field.member) = std::move(*value);
        return true;
    };
    std::apply([&](const auto&... fields) { (void)(read_one(fields) && ...); }, T::fields());
    if (!status) return fail(std::move(status).error());
    return record;
}

// The JSON text of an answer. Invalid UTF-8 in any text is written as U+FFFD, never thrown on.
// An answer made by prewritten_json is handed on as its text, unchanged.
std::string to_text(const Json& value);
// An answer whose JSON text the handler wrote itself, for a read so large that a tree per row would
// cost more than the read. The text must be one JSON value written as to_text writes it (key order as
// given, compact, U+FFFD for invalid UTF-8).
Json prewritten_json(std::string_view text);
// A byte string (a path, a stored text) made valid UTF-8 with U+FFFD for each bad sequence.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qp::commands
