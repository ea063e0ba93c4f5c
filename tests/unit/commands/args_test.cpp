/*
 * These tests pin down how a command's JSON body becomes typed arguments and what each refusal
 * says, word for word. Most of them take one path: the body text goes through parse_args, the
 * result is moved into an Args, and a typed getter yields a value or an error text. Errors arise
 * at two stages: a malformed or oversized body fails in parse_args, while a wrong type, a missing
 * key or a repeated key shows up when that argument is read. The last tests cover Record, the
 * lossy UTF-8 encoding and parse_strict, which are used without an Args.
 */
#include <gtest/gtest.h>

#include "commands/args.hpp"

namespace qp::commands {
namespace {

// The body must parse, because the result is dereferenced whatever the expectation says. Bodies
// meant to fail are given to parse_args directly instead.
Args args_of(const std::string& body) {
    auto parsed = parse_args(body);
    EXPECT_TRUE(parsed) << parsed.error();
    return Args("delete_ai_knowledge", std::move(*parsed));
}

// The start shared by the getters' errors. The command name here must stay the same as the one
// args_of passes to Args, or every comparison built on it fails.
std::string prefix(const std::string& key) { return "invalid args `" + key + "` for command `delete_ai_knowledge`: "; }

TEST(Args, integers_are_json_integers_in_range) {
    struct Case {
        std::string body;
        // Empty when the getter must refuse the body; detail then holds the error text that
        // follows the prefix.
        std::optional<std::int64_t> value;
        std::string detail;
    };
    // The two oversized integers fail differently. 9223372036854775808 is one past INT64_MAX and
    // is still read as an integer, so its value is at fault; 18446744073709551616 is 2^64, too
    // large even for an unsigned 64-bit integer, so it arrives as a floating point number and its
    // type is at fault. A whole number written 5.0 is refused too, keys are case-sensitive, and a
    // repeated key is refused even when both values agree.
    const std::vector<Case> cases = {
        {R"({"id":5})", 5, ""},
        {R"({"id":-9223372036854775808})", INT64_MIN, ""},
        {R"({"id":9223372036854775807})", INT64_MAX, ""},
        {R"({"id":5,"extra":"ignored"})", 5, ""},
        {R"({"id":"5"})", std::nullopt, R"(invalid type: string "5", expected i64)"},
        {R"({"id":5.0})", std::nullopt, "invalid type: floating point `5.0`, expected i64"},
        {R"({"id":9223372036854775808})", std::nullopt, "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":18446744073709551616})", std::nullopt, "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
        {R"({"id":true})", std::nullopt, "invalid type: boolean `true`, expected i64"},
        {R"({"id":null})", std::nullopt, "invalid type: null, expected i64"},
        {R"({"id":[5]})", std::nullopt, "invalid type: sequence, expected i64"},
        {R"({})", std::nullopt, "command delete_ai_knowledge missing required key id"},
        {R"({"Id":5})", std::nullopt, "command delete_ai_knowledge missing required key id"},
        {R"({"id":5,"id":5})", std::nullopt, "duplicate field `id`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto value = args_of(c.body).i64("id");
        if (c.value) {
            ASSERT_TRUE(value) << value.error();
            EXPECT_EQ(*value, *c.value);
        } else {
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error(), prefix("id") + c.detail);
        }
    }
}

TEST(Args, narrow_integers_texts_booleans_and_lists) {
    auto args = args_of(R"({"small":3000000000,"neg":-5,"name":"x","flag":false,"ids":[1,2],"bad":[1,"2"],"names":["a"]})");
    // 3000000000 fits an i64 but exceeds the i32 maximum of 2147483647, so the error is about the
    // value, not the type.
    EXPECT_EQ(args.i32("small").error(), prefix("small") + "invalid value: integer `3000000000`, expected i32");
    EXPECT_EQ(*args.i32("neg"), -5);
    EXPECT_EQ(*args.text("name"), "x");
    EXPECT_EQ(args.text("flag").error(), prefix("flag") + "invalid type: boolean `false`, expected a string");
    EXPECT_EQ(*args.boolean("flag"), false);
    EXPECT_EQ(args.boolean("name").error(), prefix("name") + R"(invalid type: string "x", expected a boolean)");
    EXPECT_EQ(*args.i64_list("ids"), (std::vector<std::int64_t>{1, 2}));
    // One bad element refuses the whole list; the error quotes that element under the list's key.
    EXPECT_EQ(args.i64_list("bad").error(), prefix("bad") + R"(invalid type: string "2", expected i64)");
    EXPECT_EQ(*args.text_list("names"), std::vector<std::string>{"a"});
}

TEST(Args, an_optional_left_out_and_an_optional_given_null_are_alike) {
    for (const std::string body : {R"({})", R"({"limit":null})"}) {
        auto args = args_of(body);
        // The star unwraps the getter's success, which leaves an empty optional. One key can serve
        // three getters because null is accepted whatever type is asked for.
        EXPECT_EQ(*args.opt_i64("limit"), std::nullopt);
        EXPECT_EQ(*args.opt_text("limit"), std::nullopt);
        EXPECT_EQ(*args.opt_object("limit"), std::nullopt);
    }
    EXPECT_EQ(*args_of(R"({"limit":7})").opt_i64("limit"), 7);
    // Optional excuses absence and null only; a value of the wrong type is still an error.
    EXPECT_FALSE(args_of(R"({"limit":"7"})").opt_i64("limit"));
}

TEST(Args, a_repeat_inside_a_record_refuses_only_that_argument) {
    // Parsing succeeds despite the repeated theme. The repeat is held against the top-level
    // argument settings and reported when that is read, so id stays usable.
    auto args = args_of(R"({"settings":{"theme":"dark","theme":"light"},"id":1})");
    EXPECT_EQ(args.object("settings").error(), prefix("settings") + "duplicate field `theme`");
    EXPECT_EQ(*args.i64("id"), 1);
}

TEST(Args, bodies_that_are_not_objects_are_refused_and_an_empty_body_is_empty) {
    EXPECT_TRUE(parse_args("")->object.empty());
    EXPECT_TRUE(parse_args("  \n")->object.empty());
    EXPECT_FALSE(parse_args("[1]"));
    EXPECT_FALSE(parse_args("{\"a\":"));
    EXPECT_FALSE(parse_args("{\"a\":\"\xff\"}")) << "invalid UTF-8 in a text is a parse failure, not a crash";
}

// A body of `count` members or elements: {"k0":0,...} or [0,...].
std::string wide(char open, std::size_t count) {
    std::string body(1, open);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) body += ',';
        body += open == '{' ? "\"k" + std::to_string(i) + "\":0" : std::string("0");
    }
    return body + (open == '{' ? '}' : ']');
}

// `levels` arrays inside each other under the key "a": {"a":[[...]]}.
std::string nested(std::size_t levels) { return R"({"a":)" + std::string(levels, '[') + std::string(levels, ']') + "}"; }

TEST(ParseArgs, bodies_within_the_bounds_are_read_and_past_them_refused) {
    struct Case {
        std::string name;
        std::string body;
        std::string error;  // empty when the body is read
    };
    // Each bound is tried at its limit and one past it. The body's own object counts as a level,
    // so nested(63) makes 64 levels and passes, while nested(64) makes 65. The error names the
    // top-level key it occurred under, and no key when the body itself is too wide. The unclosed
    // brackets must be refused for their depth, not for the missing ends.
    const std::vector<Case> cases = {
        {"a campaign's recipient list", R"({"usernames":)" + wide('[', 100'000) + "}", ""},
        {"one element more", R"({"usernames":)" + wide('[', 100'001) + "}",
         "more than 100000 elements in one array (under `usernames`)"},
        {"an array as the whole body", wide('[', 100'001), "more than 100000 elements in one array"},
        {"the widest object", wide('{', 10'000), ""},
        {"one member more", wide('{', 10'001), "more than 10000 members in one object"},
        {"400,000 members", wide('{', 400'000), "more than 10000 members in one object"},
        {"a wide record", R"({"input":)" + wide('{', 10'001) + "}", "more than 10000 members in one object (under `input`)"},
        {"the deepest nesting", nested(63), ""},
        {"one level more", nested(64), "nesting deeper than 64 levels (under `a`)"},
        {"8 MB of brackets", std::string(8'000'000, '['), "nesting deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_args(c.body);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed) << parsed.error();
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
    std::string hundred_thousand = R"({"usernames":[)";
    // Each separator carries the opening quote of the next name, giving "@user0","@user1" and so
    // on up to "@user99999".
    for (int i = 0; i < 100'000; ++i) hundred_thousand += (i > 0 ? ",\"@user" : "\"@user") + std::to_string(i) + "\"";
    auto list = args_of(hundred_thousand + "]}").text_list("usernames");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 100'000u);
    EXPECT_EQ(list->back(), "@user99999");
}

TEST(ParseArgs, objects_keep_the_body_key_order_and_a_repeat_keeps_the_first_place) {
    auto parsed = parse_args(R"({"zeta":1,"alpha":{"b":1,"a":2},"mid":3,"zeta":4})");
    ASSERT_TRUE(parsed) << parsed.error();
    // The repeated zeta keeps its first position but takes the last value, 4.
    EXPECT_EQ(to_text(parsed->object), R"({"zeta":4,"alpha":{"b":1,"a":2},"mid":3})");
    EXPECT_EQ(parsed->duplicates.at("zeta"), "duplicate field `zeta`");
    EXPECT_FALSE(parsed->duplicates.contains("alpha"));
}

TEST(ParseArgs, error_texts_quote_at_most_the_first_200_characters_of_a_value) {
    const std::string megabyte(1'000'000, 'x');
    const std::string shown = std::string(200, 'x');
    auto number = args_of(R"({"id":")" + megabyte + "\"}").i64("id");
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(),
              prefix("id") + "invalid type: string \"" + shown + "\" (its first 200 of 1000000 characters), expected i64");

    // Characters, not bytes: a cut never splits one, and text of exactly 200 characters is quoted whole.
    std::string accents;
    // Each é is two bytes, so the 200 characters quoted below are the first 400 bytes, and the
    // total is given as 300 rather than 600.
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    auto cut = args_of(R"({"id":")" + accents + "\"}").i64("id").error();
    EXPECT_NE(cut.find("\"" + accents.substr(0, 400) + "\" (its first 200 of 300 characters)"), std::string::npos) << cut;
    auto whole = args_of(R"({"id":")" + shown + "\"}").i64("id").error();
    EXPECT_EQ(whole, prefix("id") + "invalid type: string \"" + shown + "\", expected i64");

    auto repeated = args_of("{\"input\":{\"" + megabyte + "\":1,\"" + megabyte + "\":2}}").object("input");
    ASSERT_FALSE(repeated);
    // A long key is cut to 200 characters as well, but without the note on its full length.
    EXPECT_EQ(repeated.error(), prefix("input") + "duplicate field `" + shown + "`");

    // The parser's own message ends with everything it read of the broken string, its quote included.
    auto broken = parse_args("{\"a\":\"" + megabyte + "\x01\"}");
    ASSERT_FALSE(broken);
    // The opening quote counts towards the 200 characters, which leaves room for 199 x's before
    // the ellipsis.
    EXPECT_NE(broken.error().find("last read: '\"" + std::string(199, 'x') + "\u2026'"), std::string::npos)
        << broken.error().substr(0, 400);
    EXPECT_LT(broken.error().size(), 600u);
}

TEST(Record, fields_are_required_unless_optional) {
    Json value = Json::parse(R"({"name":"n","count":2,"note":null})");
    Record record(value, "struct Example");
    EXPECT_TRUE(record.expect_object());
    EXPECT_EQ(*record.text("name"), "n");
    // A Record's errors carry no command or argument prefix, unlike those of Args.
    EXPECT_EQ(record.text("missing").error(), "missing field `missing`");
    EXPECT_EQ(*record.opt_text("note"), std::nullopt);
    EXPECT_EQ(*record.opt_text("absent"), std::nullopt);
    EXPECT_EQ(record.boolean("count").error(), "invalid type: integer `2`, expected a boolean");
    Json text = "x";
    // The name given to the constructor is what the error says was expected.
    EXPECT_EQ(Record(text, "struct Example").expect_object().error(), R"(invalid type: string "x", expected struct Example)");
}

TEST(Encoding, invalid_utf8_is_written_with_replacement_characters) {
    // The literals are split before the b because it is a hex digit and would otherwise be read as
    // part of the escape.
    EXPECT_EQ(lossy_utf8("/home/a\xff" "b"), "/home/a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("plain ünïcode"), "plain ünïcode");
    // A lone \xC3 starts a two-byte character that never ends; it too becomes U+FFFD.
    EXPECT_EQ(to_text(Json{{"path", std::string("x\xc3")}}), "{\"path\":\"x\xEF\xBF\xBD\"}");
}

TEST(StrictParse, repeated_keys_at_any_depth_are_refused) {
    // Here a repeat fails the whole parse, where parse_args would record it and carry on.
    EXPECT_EQ(parse_strict(R"({"a":{"b":1,"b":2}})").error(), "duplicate field `b`");
    EXPECT_TRUE(parse_strict(R"({"a":{"b":1},"c":{"b":2}})"));
    // The same key in two separate objects is not a repeat.
    EXPECT_TRUE(parse_strict(R"([{"b":1},{"b":2}])"));
}

}  // namespace
}  // namespace qp::commands
