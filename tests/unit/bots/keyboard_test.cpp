// Callback actions, keyboard rows and their registration, on a real store.
#include <gmock/gmock.h>

#include <regex>

#include "bots/keyboard.hpp"
#include "commands/args.hpp"
#include "support/store_fixture.hpp"

namespace qp::bots {
namespace {

// The readers take the wording of type errors as a function argument. Passing the one from the
// commands code lets the tests below look for the expected type, such as "struct BotButton", in
// the message.
std::string describe(const Json& value, std::string_view expected) { return commands::invalid_type(value, expected); }

Result<BotCallbackAction> action_from(const std::string& text) { return read_action(Json::parse(text), describe); }

// For texts that must read. A failed read is recorded and an empty action returned, so the
// remaining cases of a table still run.
BotCallbackAction action_of(const std::string& text) {
    auto action = action_from(text);
    EXPECT_TRUE(action) << text << ": " << action.error();
    return action.value_or(BotCallbackAction{});
}

// Reading and validation are separate steps. Every text here has to read, even the invalid ones:
// "Send_message" is an acceptable string to the reader and is refused only by the validation.
TEST(CallbackAction, reading_and_validation) {
    struct Case {
        const char* json;
        bool valid;
    };
    // Type and media kind must match exactly, with no trimming or change of case. A required text
    // is refused when blank, and U+3000 counts as blank. An id only has to be present, so 0 and -4
    // pass. Each type looks at its own member: ai_agent with a templateId but no agentId is
    // refused.
    const Case cases[] = {
        {R"({"actionType":"human_handoff"})", true},
        {R"({"actionType":"send_message","text":"   "})", false},
        {R"({"actionType":"send_message","text":" hi "})", true},
        {R"({"actionType":"send_message","text":"\u3000"})", false},
        {R"({"actionType":"Send_message","text":"hi"})", false},
        {R"({"actionType":" send_message","text":"hi"})", false},
        {R"({"actionType":"send_everything","text":"hi"})", false},
        {R"({"actionType":"send_media","media":"x","mediaKind":"Photo"})", false},
        {R"({"actionType":"send_media","media":"x","mediaKind":"photo"})", true},
        {R"({"actionType":"send_media","media":" ","mediaKind":"video"})", false},
        {R"({"actionType":"send_media","media":"x","mediaKind":"document "})", false},
        {R"({"actionType":"open_menu","templateId":0})", true},
        {R"({"actionType":"open_menu","templateId":null})", false},
        {R"({"actionType":"open_menu"})", false},
        {R"({"actionType":"auto_reply_flow","ruleId":-4})", true},
        {R"({"actionType":"auto_reply_flow"})", false},
        {R"({"actionType":"ai_agent","agentId":3})", true},
        {R"({"actionType":"ai_agent","templateId":3})", false},
        {R"({"actionType":"run_flow","flowId":9})", true},
        {R"({"actionType":"run_flow"})", false},
        {R"({"actionType":"apply_tag","tag":"VIP"})", true},
        {R"({"actionType":"remove_tag","tag":" "})", false},
        {R"({"actionType":"update_status","customerStatus":"lead"})", true},
        {R"({"actionType":"update_status","customerStatus":""})", false},
    };
    for (const auto& c : cases) {
        const auto valid = validate_callback_action(action_of(c.json));
        EXPECT_EQ(valid.has_value(), c.valid) << c.json;
        if (!valid) {
            EXPECT_EQ(valid.error(), "BOT_CALLBACK_ACTION_INVALID") << c.json;
        }
    }
}

TEST(CallbackAction, reading_errors_name_the_member) {
    struct Case {
        const char* json;
        const char* names;
    };
    // The text members do not take null, whereas a null templateId reads and fails later, in
    // validation. Ids must be JSON integers that fit 64 signed bits: 9223372036854775808 is one
    // more than the largest. A value that is no object has no member to name, so the message names
    // the struct instead.
    const Case cases[] = {
        {R"({"text":"hi"})", "missing field `actionType`"},
        {R"({"actionType":"send_message","text":null})", "`text`"},
        {R"({"actionType":"send_message","text":5})", "`text`"},
        {R"({"actionType":"open_menu","templateId":1.5})", "`templateId`"},
        {R"({"actionType":"open_menu","templateId":"1"})", "`templateId`"},
        {R"({"actionType":"open_menu","templateId":true})", "`templateId`"},
        {R"({"actionType":"open_menu","templateId":9223372036854775808})", "`templateId`"},
        {R"("human_handoff")", "struct BotCallbackAction"},
        {R"([])", "struct BotCallbackAction"},
    };
    for (const auto& c : cases) {
        const auto action = action_from(c.json);
        ASSERT_FALSE(action) << c.json;
        EXPECT_THAT(action.error(), ::testing::HasSubstr(c.names)) << c.json;
    }
}

TEST(CallbackAction, writes_all_ten_members_in_order_and_drops_unknown_ones) {
    // The input has actionType last and an unknown note. The output follows the writer's fixed
    // order, leaves the note out, and fills absent members with "" for texts and null for ids.
    const auto action = action_of(R"({"note":"x","tag":"VIP","actionType":"apply_tag"})");
    EXPECT_EQ(Json(action).dump(),
              R"({"actionType":"apply_tag","text":"","media":"","mediaKind":"","tag":"VIP","customerStatus":"",)"
              R"("templateId":null,"ruleId":null,"agentId":null,"flowId":null})");
    // A negative id is written back unchanged; reading and writing put no range on it.
    EXPECT_EQ(Json(action_of(R"({"actionType":"open_menu","templateId":-2})"))["templateId"], -2);
}

TEST(KeyboardRows, reading) {
    struct Case {
        const char* json;
        const char* error;  // empty: reads
    };
    // A button needs a text. Its kind may be missing but not null, while url, callbackData and
    // action may be either. The kind's value is not checked here, so "URL" reads, and so do an
    // empty keyboard and an empty row. An error inside a nested action surfaces as the error of
    // the whole keyboard.
    const Case cases[] = {
        {R"([[{"text":"Hi"}]])", ""},
        {R"([])", ""},
        {R"([[]])", ""},
        {R"([[{"text":"Hi","kind":"URL","url":null,"callbackData":null,"action":null,"note":1}]])", ""},
        {R"([["Hi"]])", "struct BotButton"},
        {R"([[{"kind":"url"}]])", "missing field `text`"},
        {R"([[{"text":"Hi","kind":null}]])", "`kind`"},
        {R"([[{"text":"Hi","url":7}]])", "`url`"},
        {R"([[{"text":"Hi","callbackData":false}]])", "`callbackData`"},
        {R"([[{"text":"Hi","action":"send"}]])", "`action`"},
        {R"([[{"text":"Hi","action":{"actionType":"send_message","text":null}}]])", "`text`"},
        {R"({"rows":[]})", "a sequence"},
        {R"([{"text":"Hi"}])", "a sequence"},
    };
    for (const auto& c : cases) {
        const auto rows = read_rows(Json::parse(c.json), describe);
        // The error is streamed only when the expectation fails, so error() is not called on rows
        // that did read.
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(rows) << c.json << ": " << rows.error();
        } else {
            ASSERT_FALSE(rows) << c.json;
            EXPECT_THAT(rows.error(), ::testing::HasSubstr(c.error)) << c.json;
        }
    }
    // Reading keeps the spaces around a text. Missing optional members stay unset and come out as
    // null, not as empty strings.
    const auto plain = read_rows(Json::parse(R"([[{"text":" Hi ","note":"x"}]])"), describe).value();
    EXPECT_EQ(plain[0][0].text, " Hi ");
    EXPECT_EQ(plain[0][0].kind, "");
    EXPECT_FALSE(plain[0][0].url || plain[0][0].callback_data || plain[0][0].action);
    EXPECT_EQ(Json(plain).dump(), R"([[{"text":" Hi ","kind":"","url":null,"callbackData":null,"action":null}]])");
}

TEST(KeyboardRows, stored_text_that_does_not_read_is_an_empty_keyboard) {
    // Besides malformed JSON and wrong shapes, two less obvious kinds of text give no rows: a
    // member repeated within one object, in the button or in its nested action, and a byte that is
    // not valid UTF-8.
    for (const char* text : {"x", "", "{}", R"({"rows":[]})", R"([["Hi"]])", R"([[{"text":"a","text":"b"}]])",
                             R"([[{"text":"a","action":{"actionType":"human_handoff","tag":"a","tag":"b"}}]])",
                             "[[{\"text\":\"\xff\"}]]"}) {
        EXPECT_TRUE(stored_rows(text).empty()) << text;
    }
    EXPECT_EQ(stored_rows(R"([[{"text":"a"}],[{"text":"b"},{"text":"c"}]])").size(), 2U);
    // The same leniency for JSON that is already parsed: a wrong shape gives no rows instead of an
    // error.
    EXPECT_TRUE(lenient_rows(Json::parse(R"([["Hi"]])")).empty());
    EXPECT_TRUE(lenient_rows(Json("x")).empty());
    EXPECT_EQ(lenient_rows(Json::parse(R"([[{"text":"a"}]])")).size(), 1U);
    // A list must be an array, so a lone action object gives nothing. One item without its
    // actionType empties the whole list, although the item before it is fine.
    EXPECT_TRUE(stored_actions(R"({"actionType":"human_handoff"})").empty());
    EXPECT_TRUE(stored_actions(R"([{"actionType":"human_handoff"},{"text":"x"}])").empty());
    EXPECT_EQ(stored_actions(R"([{"actionType":"human_handoff"}])").size(), 1U);
    EXPECT_FALSE(stored_action("nope"));
    EXPECT_TRUE(stored_action(R"({"actionType":"human_handoff"})"));
}

// The reader of stored actions must agree with the document reading that rows use for a button's action:
// the same texts read, to the same values.
std::optional<BotCallbackAction> action_as_rows_read_it(const std::string& text) {
    // Pastes the text unparsed into a keyboard of one button, so that the row reader meets the
    // same bytes, including any damage. No rows means that the text spoiled the whole document; a
    // row without an action means that it read as null. Both count as not read.
    const auto rows = stored_rows(R"([[{"text":"a","action":)" + text + "}]]");
    if (rows.empty() || !rows[0][0].action) return std::nullopt;
    return rows[0][0].action;
}

// Whether the text read.
bool expect_same_reading(const std::string& text) {
    // Agreement is checked in two steps: first whether both readers accept the text, then, when
    // both do, whether all ten members are equal by comparing the written JSON.
    const auto fast = stored_action(text);
    const auto reference = action_as_rows_read_it(text);
    EXPECT_EQ(fast.has_value(), reference.has_value()) << text;
    if (fast && reference) {
        EXPECT_EQ(Json(*fast), Json(*reference)) << text;
    }
    return fast.has_value();
}

TEST(StoredAction, reads_what_the_document_reading_reads) {
    // No expected result is listed, because the test asks for agreement alone. Repeated members
    // are tried at the top level, inside an unknown member, at different depths and in separate
    // objects. The two long notes have eighteen entries each and differ in the last key: one
    // repeats "a" from the start, the other adds a new "r", so a repeat must be noticed even far
    // from its first use. The flowId values cover both sides of the 64-bit limit and numbers
    // written as 1.0 or 1e2.
    const char* texts[] = {
        R"({"actionType":"send_message","text":"A","media":"","mediaKind":"","tag":"","customerStatus":"",)"
        R"("templateId":null,"ruleId":null,"agentId":null,"flowId":null})",
        R"({"actionType":"run_flow","flowId":7})",
        R"({"flowId":-3,"actionType":"run_flow"})",
        R"({"actionType":"run_flow","flowId":9223372036854775807})",
        R"({"actionType":"run_flow","flowId":9223372036854775808})",
        R"({"actionType":"run_flow","flowId":1.0})",
        R"({"actionType":"run_flow","flowId":1e2})",
        R"({"actionType":"run_flow","flowId":"7"})",
        R"({"actionType":"run_flow","flowId":true})",
        R"({"actionType":"run_flow","flowId":[7]})",
        R"({"actionType":"run_flow","flowId":{"id":7}})",
        R"({"actionType":"send_message","text":null})",
        R"({"actionType":"send_message","text":5})",
        R"({"actionType":"send_message","text":["A"]})",
        R"({"actionType":null})",
        R"({"actionType":1})",
        R"({"text":"no type"})",
        R"({})",
        R"({"actionType":"a","actionType":"b"})",
        R"({"actionType":"a","tag":"x","tag":"x"})",
        R"({"actionType":"a","note":1,"note":2})",
        R"({"actionType":"a","note":{"x":1,"x":2}})",
        R"({"actionType":"a","note":{"x":1,"y":{"x":2}},"x":3})",
        R"({"actionType":"a","note":[{"x":1},{"x":2}],"more":[[],{},null,true,1.5,-1,"s"]})",
        R"({"actionType":"a","note":{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,)"
        R"("l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"a":18}})",
        R"({"actionType":"a","note":{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,)"
        R"("l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"r":18}})",
        R"({"actionType":"\u0041\ud83d\ude00","text":"line\nbreak \"quoted\""})",
        R"({"actionType":"a","text":"\ud83d"})",
        "{\"actionType\":\"\xff\"}",
        "{\"actionType\":\"a\x01\"}",
        R"( {"actionType":"a"} )",
        R"({"actionType":"a"} x)",
        R"({"actionType":"a"}{"actionType":"b"})",
        R"({"actionType":"a",})",
        R"([{"actionType":"a"}])",
        R"("send_message")",
        "7",
        "[]",
        "",
    };
    // The returned flag is dropped on purpose: a text that neither reader accepts is as good a
    // result as one that both accept.
    for (const char* text : texts) (void)expect_same_reading(text);
}

// Damaged copies of a full action: bytes dropped, changed or repeated, members repeated, all read alike.
TEST(StoredAction, damaged_texts_read_alike) {
    // The unknown "extra" member with its nesting is there so that damage also lands in content
    // the action reader skips, not just in the members it keeps.
    const std::string whole =
        R"({"actionType":"open_menu","text":"Pick","media":"m","mediaKind":"photo","tag":"t","customerStatus":"s",)"
        R"("templateId":12,"ruleId":null,"agentId":-4,"flowId":null,"extra":{"deep":[1,{"k":"v"}]}})";
    // Characters that carry meaning in JSON: brackets, quotes, separators, parts of numbers,
    // letters of the literals, and the backslash. Replacements from this set often leave text that
    // is nearly valid, where two readers are most likely to differ.
    const std::string replacements = "{}[]\":,0-1e.nultrsx \\";
    // A fixed seed gives the same 3000 texts in every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::size_t bound) {
        // A linear congruential generator that relies on unsigned arithmetic wrapping at 32 bits.
        // The low eight bits are shifted out because they repeat after short periods. The first
        // call moves the seed from 12345 to 87628868, which gives 342300 after the shift; modulo 3
        // that is 0, so the first round makes one change. The bound must not be zero.
        seed = seed * 1664525U + 1013904223U;
        return static_cast<std::size_t>(seed >> 8) % bound;
    };
    int read = 0;
    int unread = 0;
    for (int round = 0; round < 3000; ++round) {
        auto text = whole;
        // One to three changes, with the number drawn once before the loop starts. A change
        // removes at most one byte, so the text cannot become empty and next(text.size()) keeps a
        // bound above zero.
        for (int change = 0, changes = 1 + static_cast<int>(next(3)); change < changes; ++change) {
            const auto at = next(text.size());
            switch (next(4)) {
                case 0: text.erase(at, 1); break;
                case 1: text[at] = replacements[next(replacements.size())]; break;
                // Repeats 0 to 11 bytes in place; a length of 0 leaves the text as it was. Near
                // the end substr returns just what is left.
                case 2: text.insert(at, text.substr(at, next(12))); break;
                default: {
                    // Repeat one member: everything from a key's quote to the next comma.
                    const auto key = text.find(",\"", at);
                    // The search starts after the comma that begins the match, or it would find
                    // that same comma again. The copied piece has its leading comma but not the
                    // following one, so inserting it there keeps the separators right: ,"tag":"t"
                    // becomes ,"tag":"t","tag":"t" before the next member. If either search finds
                    // nothing, the text stays unchanged.
                    const auto end = key == std::string::npos ? key : text.find(',', key + 1);
                    if (end != std::string::npos) text.insert(end, text.substr(key, end - key));
                }
            }
        }
        // The conditional picks which of the two counters to increment, so together they add up to
        // the 3000 rounds.
        ++(expect_same_reading(text) ? read : unread);
    }
    // Both sides of the reading are exercised.
    EXPECT_GT(read, 100);
    EXPECT_GT(unread, 100);
}

TEST(StoredAction, lists_read_whole_or_not_at_all) {
    struct Case {
        const char* text;
        std::vector<std::string> types;  // empty: nothing reads
    };
    // Types "a" and "b" are accepted because stored lists are read, not validated. The same member
    // name in two items is no repeat, but twice in one item it is, and that empties the list.
    // Anything after the closing bracket does too. The result for "[]" is the same as for a list
    // that failed to read.
    const Case cases[] = {
        {R"([{"actionType":"a"},{"actionType":"b","flowId":2}])", {"a", "b"}},
        {R"([{"actionType":"a"},{"actionType":"b","flowId":2.5}])", {}},
        {R"([{"actionType":"a"},7])", {}},
        {R"([{"actionType":"a"},[]])", {}},
        {R"([{"actionType":"a"},null])", {}},
        {R"([{"actionType":"a","x":{"y":1}},{"actionType":"b","x":{"y":1}}])", {"a", "b"}},
        {R"([{"actionType":"a","x":1,"x":2}])", {}},
        {R"([{"actionType":"a"}] [])", {}},
        {R"([[{"actionType":"a"}]])", {}},
        {"[]", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> types;
        for (const auto& action : stored_actions(c.text)) types.push_back(action.action_type);
        EXPECT_EQ(types, c.types) << c.text;
    }
    const auto steps = stored_actions(R"([{"actionType":"send_message","text":"A"},{"actionType":"run_flow","flowId":3}])");
    // Stops the test before the indexing below could run past a short list.
    ASSERT_EQ(steps.size(), 2U);
    EXPECT_EQ(steps[0].text, "A");
    EXPECT_EQ(steps[1].flow_id, 3);
    // A missing id is unset rather than 0, which matters because 0 is a value an id may have.
    EXPECT_FALSE(steps[0].flow_id);
}

TEST(TelegramKeyboard, shapes) {
    // A button goes out with a url when its kind is "url" or when it has an address, whatever its
    // kind: "Link" is a callback button with both, and its key is left out. A missing key or
    // address is written as null, not refused, so checking must happen before this step. The label
    // keeps its spaces.
    KeyboardRows rows = {{BotButton{" Site ", "url", "https://example.org", std::nullopt, std::nullopt},
                          BotButton{"Menu", "callback", std::nullopt, "qpb:1", std::nullopt}},
                         {BotButton{"Bare", "callback", std::nullopt, std::nullopt, std::nullopt},
                          BotButton{"Link", "callback", "http://x.org", "qpb:2", std::nullopt},
                          BotButton{"No url", "url", std::nullopt, std::nullopt, std::nullopt}}};
    EXPECT_EQ(telegram_keyboard(rows).dump(),
              R"([[{"text":" Site ","url":"https://example.org"},{"callback_data":"qpb:1","text":"Menu"}],)"
              R"([{"callback_data":null,"text":"Bare"},{"text":"Link","url":"http://x.org"},)"
              R"({"text":"No url","url":null}]])");
    EXPECT_EQ(telegram_keyboard({}).dump(), "[]");
}

TEST(CallbackKey, issued_form) {
    // The seeded source makes the key the same in every run.
    SeededRandom random(7);
    const auto key = new_callback_key(random);
    EXPECT_TRUE(std::regex_match(key, std::regex("^qpb:[0-9a-f]{32}$"))) << key;
    // Index 16 is four characters of "qpb:" plus the first twelve hex digits, which puts the
    // thirteenth digit of the dashless UUID here.
    EXPECT_EQ(key[16], '4');  // the UUID's version digit
    EXPECT_TRUE(issued_callback_key(key));
    // In turn: too short, capital letters, 31 digits, a wrong prefix, and 33 digits. Exactly 32
    // lowercase digits are required.
    for (const char* other : {"qpb:1234", "qpb:0123456789ABCDEF0123456789abcdef", "qpb:0123456789abcdef0123456789abcde",
                              "qpx:0123456789abcdef0123456789abcdef", "qpb:0123456789abcdef0123456789abcdef0"}) {
        EXPECT_FALSE(issued_callback_key(other)) << other;
    }
}

// Registers keyboards on a real store that holds bots 1 and 2. Registration works on the rows it
// is given, writing keys and kinds back into them, so the tests check both the rows and the stored
// actions.
class Registration : public qp::test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the store is used.
        if (HasFatalFailure()) return;
        // The stored actions refer to a bot by foreign key, so the bots must exist first.
        for (int id : {1, 2}) {
            exec("INSERT INTO telegram_bots(id,bot_uuid,token_reference,local_name,telegram_bot_id,display_name,username,"
                 "enabled)VALUES(" + std::to_string(id) + ",'u" + std::to_string(id) + "','r" + std::to_string(id) +
                 "','Bot','" + std::to_string(id) + "','Bot','bot',0)");
        }
    }

    // A button with a valid action, so that a refusal in a test comes from the label, the key or
    // the layout under test.
    static BotButton callback(std::string label, std::optional<std::string> key = std::nullopt) {
        return BotButton{std::move(label), "callback", std::nullopt, std::move(key),
                         BotCallbackAction{.action_type = "human_handoff"}};
    }
    // Carries a well-formed key and a valid action besides the address, so the tests can see that
    // registration clears both from a URL button, and that neither rescues a button whose address
    // is bad.
    static BotButton link(std::optional<std::string> url, std::string kind = "callback") {
        return BotButton{"Site", std::move(kind), std::move(url), "qpb:0123456789abcdef0123456789abcdef",
                         BotCallbackAction{.action_type = "human_handoff"}};
    }

    // Takes the rows by reference because registration changes them, even when it fails partway.
    Status register_rows(KeyboardRows& rows, std::int64_t bot = 1) { return register_button_actions(db(), random, bot, rows); }
    // Counts the actions of all bots together.
    std::int64_t stored() const { return query_int("SELECT COUNT(*) FROM bot_callback_actions"); }

    // Shared by all registrations of a test, so later calls continue the sequence instead of
    // drawing the same keys again.
    SeededRandom random{11};
};

TEST_F(Registration, limits_are_checked_on_every_row_before_anything_is_stored) {
    // Eight buttons is the most a row may have and eight rows the most a keyboard may have. One
    // over in either direction is refused, and eight by eight gives the 64 actions counted below.
    const std::vector<BotButton> full_row(8, callback("b"));
    KeyboardRows nine_rows(9, {callback("a")});
    KeyboardRows wide = {{callback("a")}, std::vector<BotButton>(9, callback("b"))};
    // The first row is fine and the last one is empty: nothing of the first may be stored.
    KeyboardRows empty_row = {{callback("a")}, {}};
    for (auto* rows : {&nine_rows, &wide, &empty_row}) {
        EXPECT_EQ(register_rows(*rows).error(), "BOT_BUTTON_INVALID");
    }
    EXPECT_EQ(stored(), 0);
    KeyboardRows largest(8, full_row);
    ASSERT_TRUE(register_rows(largest));
    EXPECT_EQ(stored(), 64);
    // A keyboard without rows is accepted, although a row without buttons is not.
    KeyboardRows none;
    EXPECT_TRUE(register_rows(none));
}

TEST_F(Registration, the_first_failing_button_stops_and_earlier_keys_stay) {
    // "three" has neither an address nor an action. Buttons are handled in reading order without
    // undoing: the first two are stored and have their keys, while "four" is never reached. A
    // caller must expect stored actions after an error.
    KeyboardRows rows = {{callback("one"), callback("two")},
                         {BotButton{"three", "callback", std::nullopt, std::nullopt, std::nullopt}, callback("four")}};
    EXPECT_EQ(register_rows(rows).error(), "BOT_CALLBACK_ACTION_REQUIRED");
    EXPECT_EQ(stored(), 2);
    EXPECT_TRUE(rows[0][1].callback_data);
    EXPECT_FALSE(rows[1][1].callback_data);
}

TEST_F(Registration, labels) {
    struct Case {
        std::string label;
        bool accepted;
    };
    std::string cjk;
    // Each character takes three bytes, so 64 of them are 192 bytes and still accepted: label
    // length is counted in characters. One more "a" makes 65 and is refused.
    for (int i = 0; i < 64; ++i) cjk += "\xE7\x95\x8C";  // U+754C
    const Case cases[] = {{std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {cjk, true},
                          {cjk + "a", false},           {"   ", false},                 {"\xC2\xA0", false},
                          {" ok ", true},               {"", false}};
    for (const auto& c : cases) {
        KeyboardRows rows = {{callback(c.label)}};
        const auto registered = register_rows(rows);
        EXPECT_EQ(registered.has_value(), c.accepted) << c.label;
        if (registered) {
            // The accepted label keeps its spaces; blankness is judged without changing the text,
            // and a no-break space counts as blank.
            EXPECT_EQ(rows[0][0].text, c.label);
        } else {
            EXPECT_EQ(registered.error(), "BOT_BUTTON_INVALID") << c.label;
        }
    }
}

TEST_F(Registration, url_buttons) {
    struct Case {
        std::optional<std::string> url;
        std::string kind;
        bool accepted;
    };
    // An address makes a URL button whatever the kind says, so an empty one is refused even on a
    // callback button with a valid action. The scheme must be http or https in any case, a host is
    // required, and spaces in it are refused. Kind "url" without an address is refused too.
    const Case cases[] = {
        {"https://example.org", "callback", true},  {"HTTP://Example.ORG/a", "", true},
        {"https://[::1]/", "url", true},            {"http://0x7f.1/", "url", true},
        {std::nullopt, "url", false},               {"ftp://x", "url", false},
        {"mailto:a@b.c", "url", false},             {"javascript:alert(1)", "url", false},
        {"https://", "url", false},                 {"http://exa mple.org", "url", false},
        {"/relative", "url", false},                {"", "callback", false},
    };
    for (const auto& c : cases) {
        KeyboardRows rows = {{link(c.url, c.kind)}};
        const auto registered = register_rows(rows);
        EXPECT_EQ(registered.has_value(), c.accepted) << c.url.value_or("(none)");
        if (registered) {
            const auto& button = rows[0][0];
            // The kind is set to "url" while the address stays as written, capitals included. Key
            // and action are removed, which is why nothing is stored for these buttons.
            EXPECT_EQ(button.kind, "url");
            EXPECT_EQ(button.url, c.url);
            EXPECT_FALSE(button.callback_data || button.action);
        } else {
            EXPECT_EQ(registered.error(), "BOT_BUTTON_INVALID");
        }
    }
    EXPECT_EQ(stored(), 0);
    // Only "url" spelled exactly makes a button without an address a URL button.
    KeyboardRows capital = {{BotButton{"x", "URL", std::nullopt, std::nullopt, std::nullopt}}};
    EXPECT_EQ(register_rows(capital).error(), "BOT_CALLBACK_ACTION_REQUIRED");
}

TEST_F(Registration, keys_of_the_issued_form_are_kept_and_others_replaced) {
    const std::string issued = "qpb:0123456789abcdef0123456789abcdef";
    // 64 characters with the right prefix but the wrong alphabet: short enough to be accepted, yet
    // replaced by a new key.
    const std::string other_64 = "qpb:" + std::string(60, 'Z');
    KeyboardRows rows = {{callback("a", issued), callback("b", "qpb:1234"), callback("c", other_64),
                          callback("d", "custom"), callback("e")}};
    ASSERT_TRUE(register_rows(rows));
    EXPECT_EQ(rows[0][0].callback_data, issued);
    // Starts at 1 because the first button keeps its key; the other four have a malformed one or
    // none and receive new ones.
    for (int i = 1; i < 5; ++i) {
        EXPECT_TRUE(issued_callback_key(*rows[0][i].callback_data)) << *rows[0][i].callback_data;
        EXPECT_EQ(rows[0][i].kind, "callback");
    }
    EXPECT_EQ(query_text("SELECT action_json FROM bot_callback_actions WHERE bot_id=1 AND callback_key='" + issued + "'"),
              compact(Json(BotCallbackAction{.action_type = "human_handoff"})));

    // A second registration of the same key replaces its action.
    rows[0][0].action->action_type = "apply_tag";
    rows[0][0].action->tag = "VIP";
    ASSERT_TRUE(register_rows(rows));
    // Still five: after the first registration all five keys have the issued form, so they are
    // kept and their rows replaced rather than added.
    EXPECT_EQ(stored(), 5);
    EXPECT_THAT(query_text("SELECT action_json FROM bot_callback_actions WHERE callback_key='" + issued + "'"),
                ::testing::HasSubstr("\"VIP\""));

    // The prefix and 61 letters make 65 characters. A key that long is refused instead of
    // replaced, and nothing more is stored.
    KeyboardRows too_long = {{callback("a", "qpb:" + std::string(61, 'a'))}};
    EXPECT_EQ(register_rows(too_long).error(), "BOT_BUTTON_INVALID");
    EXPECT_EQ(stored(), 5);
}

TEST_F(Registration, an_invalid_action_is_refused_after_earlier_buttons_were_stored) {
    // The second button has an action, but its text is blank, so it fails in validation rather
    // than as a missing action. The first button stays stored.
    KeyboardRows rows = {{callback("a"), BotButton{"b", "callback", std::nullopt, std::nullopt,
                                                   BotCallbackAction{.action_type = "send_message", .text = "  "}}}};
    EXPECT_EQ(register_rows(rows).error(), "BOT_CALLBACK_ACTION_INVALID");
    EXPECT_EQ(stored(), 1);
}

TEST_F(Registration, the_store_is_reached_even_for_an_empty_keyboard) {
    // The parent folder does not exist, so the database cannot be opened. The failure must come
    // through although an empty keyboard has nothing to insert.
    const db::Database unreachable(dir.path() / "missing" / "quillpost.sqlite3");
    KeyboardRows none;
    EXPECT_FALSE(register_button_actions(unreachable, random, 1, none));
}

TEST_F(Registration, a_store_failure_is_returned) {
    KeyboardRows rows = {{callback("a")}};
    // Bot 9 does not exist: the foreign key refuses the insert.
    const auto registered = register_rows(rows, 9);
    ASSERT_FALSE(registered);
    EXPECT_THAT(registered.error(), ::testing::HasSubstr("FOREIGN KEY"));
}

}  // namespace
}  // namespace qp::bots
