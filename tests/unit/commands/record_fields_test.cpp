// A record described once by its field list: the JSON writer and the strict reader follow the list.
#include <gtest/gtest.h>

#include "commands/args.hpp"
#include "common/record.hpp"

namespace qp::commands {
namespace {

// Holds one member for each kind of field tried here: required text, boolean and integer, optional
// text and integer, and a list of text.
struct Sample {
    std::string name;
    bool enabled = false;
    std::int64_t count = 0;
    std::optional<std::string> note;
    std::optional<std::int64_t> limit;
    std::vector<std::string> tags;
    std::string hidden = "kept";  // not listed: never written, never read

    // The order matters twice: it is the key order the writer's dumps are compared with, and it
    // decides which error is reported when several fields are bad.
    static constexpr auto fields() {
        return std::tuple{
            field("name", &Sample::name),   field("enabled", &Sample::enabled), field("count", &Sample::count),
            field("note", &Sample::note),   field("limit", &Sample::limit),     field("tags", &Sample::tags),
        };
    }
};

// The text passed here is what follows "expected" when the value is not an object at all.
Result<Sample> read(const Json& value) { return Record(value, "struct Sample").decode<Sample>(); }

// Each value differs from the member's default, so a field the reader skipped would show up in the
// round trip. The error cases start from this record and spoil it.
Json full() {
    return Json::parse(R"({"name":"a","enabled":true,"count":-3,"note":"n","limit":9,"tags":["x","y"]})");
}

TEST(RecordFields, the_writer_follows_the_list_and_writes_empty_optionals_as_null) {
    Sample sample;
    sample.name = "a";
    sample.count = 7;
    sample.tags = {"x"};
    EXPECT_EQ(write_record(sample).dump(),
              R"({"name":"a","enabled":false,"count":7,"note":null,"limit":null,"tags":["x"]})");
    // A set optional is written as its value even when that value is empty or zero: "" and 0 here,
    // not null. The writer has to ask whether the optional is set, not what it holds.
    sample.note = "";
    sample.limit = 0;
    EXPECT_EQ(write_record(sample).dump(),
              R"({"name":"a","enabled":false,"count":7,"note":"","limit":0,"tags":["x"]})");
}

TEST(RecordFields, what_the_writer_writes_the_reader_reads_back) {
    auto sample = read(full());
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_EQ(write_record(*sample), full());
    EXPECT_EQ(sample->hidden, "kept");
}

TEST(RecordFields, the_reader_reports_the_first_bad_field_in_list_order) {
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::string error;
    };
    // The last case shows the order at work: tags is erased and count is made a boolean. count
    // stands third in the list and tags sixth, so the error is about count.
    const std::vector<Case> cases = {
        {"missing text", [](Json& v) { v.erase("name"); }, "missing field `name`"},
        {"missing boolean", [](Json& v) { v.erase("enabled"); }, "missing field `enabled`"},
        {"missing list", [](Json& v) { v.erase("tags"); }, "missing field `tags`"},
        {"integer for a boolean", [](Json& v) { v["enabled"] = 1; }, "invalid type: integer `1`, expected a boolean"},
        {"text for an integer", [](Json& v) { v["count"] = "5"; }, R"(invalid type: string "5", expected i64)"},
        {"float for an integer", [](Json& v) { v["count"] = 5.5; }, "invalid type: floating point `5.5`, expected i64"},
        {"null for a required text", [](Json& v) { v["name"] = nullptr; }, "invalid type: null, expected a string"},
        {"number for an optional text", [](Json& v) { v["note"] = 4; }, "invalid type: integer `4`, expected a string"},
        {"text inside the list", [](Json& v) { v["tags"] = Json::array({"x", 2}); },
         "invalid type: integer `2`, expected a string"},
        {"two bad fields", [](Json& v) { v.erase("tags"); v["count"] = true; },
         "invalid type: boolean `true`, expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes a fresh copy for each case, so one edit never reaches the next.
        Json value = full();
        c.edit(value);
        auto sample = read(value);
        ASSERT_FALSE(sample);
        EXPECT_EQ(sample.error(), c.error);
    }
}

TEST(RecordFields, optionals_may_be_missing_or_null_and_unknown_keys_are_ignored) {
    Json value = full();
    value.erase("note");
    value["limit"] = nullptr;
    value["unknown"] = Json::array({1, 2});
    // The key matches a member's name, but only the field list counts, so it is ignored like any
    // other unknown key.
    value["hidden"] = "from the page";
    auto sample = read(value);
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_EQ(sample->note, std::nullopt);
    EXPECT_EQ(sample->limit, std::nullopt);
    EXPECT_EQ(sample->hidden, "kept") << "a member left out of the list is not read";
}

TEST(RecordFields, a_record_that_is_not_an_object_names_the_expected_record) {
    for (const auto& [value, error] : std::vector<std::pair<Json, std::string>>{
             {Json::array(), "invalid type: sequence, expected struct Sample"},
             {Json("x"), R"(invalid type: string "x", expected struct Sample)"},
             {Json(nullptr), "invalid type: null, expected struct Sample"},
         }) {
        EXPECT_EQ(read(value).error(), error) << value.dump();
    }
}

}  // namespace
}  // namespace qp::commands
