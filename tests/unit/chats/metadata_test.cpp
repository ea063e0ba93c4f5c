/*
 * Exercises the stored notes on a chat (tags, notes, favourite mark, status and follow-up date)
 * against a real SQLite store. Records are written through the save function or, where the test
 * needs a row that saving would not produce, by plain SQL. They are read back either one chat at a
 * time or as a map of the whole table, and one test holds the two ways of reading against each
 * other. Rows belong to an account, so the fixture creates two accounts before any test body runs.
 */
#include <gtest/gtest.h>

#include "chats/metadata.hpp"
#include "message_texts.hpp"
#include "support/store_fixture.hpp"

namespace qp::chats {
namespace {

using test::repeated;

class ChatMetadataStore : public qp::test::StoreTest {
protected:
    // The accounts must exist before the first save, since a record for an unknown account is
    // refused. Two of them let tests show that equal chat ids stay apart.
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal failure in the base SetUp ends just that function. Without this check the insert
        // would run on a store that may not have opened.
        ASSERT_FALSE(HasFatalFailure());
        exec("INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) "
             "VALUES (1, 'u-1', 'A', '/tmp/a'), (2, 'u-2', 'B', '/tmp/b')");
    }

    // The one tag sets a saved record apart from the default, which has none. Tests rely on this
    // to tell a stored row from a missing one.
    ChatMetadata record(std::int64_t account_id, const std::string& chat_id) {
        auto metadata = default_metadata(account_id, chat_id);
        metadata.tags = {"one"};
        return metadata;
    }

    // Returns the record as the save function reports it, not a separate read. The check is not
    // fatal because gtest's ASSERT macros work only in functions returning void; after a failure
    // the test goes on with an empty record.
    ChatMetadata saved(const ChatMetadata& metadata) {
        auto result = save_chat_metadata(db(), metadata);
        EXPECT_TRUE(result) << result.error();
        return result.value_or(ChatMetadata{});
    }
};

TEST_F(ChatMetadataStore, a_chat_without_a_row_reads_as_the_default_record_and_nothing_is_stored) {
    const auto metadata = get_chat_metadata(db(), 1, "77");
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(to_json(*metadata), (Json{{"accountId", 1}, {"chatId", "77"}, {"tags", Json::array()},
                                        {"internalNotes", ""}, {"isFavourite", false}, {"customerStatus", ""},
                                        {"followUpDate", nullptr}}));
    // Reading must not create the row it did not find.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM chat_metadata"), 0);
}

TEST_F(ChatMetadataStore, tags_are_trimmed_cut_and_limited_while_duplicates_stay) {
    struct Case {
        const char* name;
        std::vector<std::string> tags;
        std::vector<std::string> stored;
    };
    // t1 to t25, numbered so that the comparison shows which twenty remain: t1 to t20.
    std::vector<std::string> many;
    for (int i = 1; i <= 25; ++i) many.push_back("t" + std::to_string(i));
    // Each tag is trimmed, then dropped if empty, and only what is left counts towards the twenty.
    // " vip " and "vip" both end up as "vip" and both stay. Length is counted in characters: forty
    // é are 80 bytes and are not cut.
    const std::vector<Case> cases = {
        {"blanks around, empty, blank only, the same without blanks", {" vip ", "", "   ", "vip"}, {"vip", "vip"}},
        {"twenty-five kept as the first twenty", many, std::vector<std::string>(many.begin(), many.begin() + 20)},
        {"45 characters cut to 40", {repeated("x", 45)}, {repeated("x", 40)}},
        {"40 multibyte characters stay whole", {repeated("é", 40)}, {repeated("é", 40)}},
        {"blank tags do not count towards twenty", {"", " ", "a"}, {"a"}},
    };
    // The cases save to the same chat, so each one also replaces the tags of the case before it.
    for (const auto& c : cases) {
        auto metadata = record(1, "5");
        metadata.tags = c.tags;
        EXPECT_EQ(saved(metadata).tags, c.stored) << c.name;
    }
}

TEST_F(ChatMetadataStore, notes_and_status_are_cut_but_never_trimmed_and_stored_compactly) {
    auto metadata = record(1, "-1001003");
    metadata.tags = {" VIP ", "b"};
    // The leading blanks count towards the limit: 2 blanks and 12,000 letters are cut to 10,000
    // characters, leaving 9,998 letters. The status works the same way with a limit of 80: one
    // blank and 79 letters.
    metadata.internal_notes = "  " + repeated("n", 12'000);
    metadata.customer_status = " " + repeated("s", 100);
    // The follow-up date is kept as given; the save does not check that it is a date.
    metadata.follow_up_date = "someday";
    metadata.is_favourite = true;
    const auto stored = saved(metadata);
    EXPECT_EQ(stored.internal_notes, "  " + repeated("n", 9'998));
    EXPECT_EQ(stored.customer_status, " " + repeated("s", 79));
    EXPECT_EQ(stored.follow_up_date, std::optional<std::string>("someday"));
    EXPECT_TRUE(stored.is_favourite);
    // Reads the column itself to see the exact text: tags trimmed, and no blank after the comma.
    EXPECT_EQ(query_text("SELECT tags_json FROM chat_metadata"), R"(["VIP","b"])");
}

TEST_F(ChatMetadataStore, a_second_save_replaces_the_values_of_the_one_row) {
    auto first = record(1, "5");
    first.follow_up_date = "2027-01-01";
    saved(first);
    // The two saves can fall within the same second, where a timestamp in whole seconds would not
    // change. Moving the first one back to the year 2000 makes the later comparison certain.
    exec("UPDATE chat_metadata SET updated_at = '2000-01-01 00:00:00'");
    // This record has no follow-up date. The save must clear the stored one, because it replaces
    // the row's values and does not merge them.
    auto second = record(1, "5");
    second.customer_status = "Lead";
    const auto stored = saved(second);
    EXPECT_EQ(stored.customer_status, "Lead");
    EXPECT_EQ(stored.follow_up_date, std::nullopt);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM chat_metadata"), 1);
    EXPECT_EQ(query_int("SELECT updated_at > '2000-01-01 00:00:00' FROM chat_metadata"), 1);
}

TEST_F(ChatMetadataStore, chat_ids_are_text_keys_per_account) {
    saved(record(1, "5"));
    // The blank is part of the key: " 5" and "5" are two chats of the same account. Trimming ids
    // anywhere on the way would merge them and leave two entries instead of three.
    auto blank = record(1, " 5");
    blank.tags = {"blank"};
    saved(blank);
    auto other = record(2, "5");
    other.tags = {"other"};
    saved(other);
    const auto map = metadata_map(db());
    ASSERT_TRUE(map) << map.error();
    ASSERT_EQ(map->size(), 3u);
    EXPECT_EQ(map->at({1, "5"}).tags, std::vector<std::string>{"one"});
    EXPECT_EQ(map->at({1, " 5"}).tags, std::vector<std::string>{"blank"});
    EXPECT_EQ(map->at({2, "5"}).tags, std::vector<std::string>{"other"});
}

TEST_F(ChatMetadataStore, unreadable_tags_read_as_none_and_a_wrong_column_type_fails_the_read) {
    // Three ways to be unreadable: no JSON at all, an array with a number in it, and an object.
    // One bad element discards the whole list, so "x" from the second row is not kept.
    exec("INSERT INTO chat_metadata (account_id, chat_id, tags_json) VALUES (1, 'a', 'not json'), "
         "(1, 'b', '[\"x\", 3]'), (1, 'c', '{\"x\":1}')");
    for (const char* chat : {"a", "b", "c"}) {
        const auto metadata = get_chat_metadata(db(), 1, chat);
        ASSERT_TRUE(metadata) << metadata.error();
        EXPECT_TRUE(metadata->tags.empty()) << chat;
    }
    // SQLite stores a blob as a blob even in a text column, so this row has a type the reader
    // cannot decode. Unlike bad tags, that is an error, and a single such row fails the map of the
    // whole table.
    exec("INSERT INTO chat_metadata (account_id, chat_id, internal_notes) VALUES (1, 'd', x'00')");
    const auto broken = metadata_map(db());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Unable to decode chat metadata: ")) << broken.error();
}

TEST_F(ChatMetadataStore, an_unknown_account_is_refused_and_deleting_an_account_removes_its_records) {
    // No account 99 exists. The refusal has to come back as an error under the save prefix, and
    // the count below confirms that no row was left behind.
    const auto refused = save_chat_metadata(db(), record(99, "5"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Unable to save chat metadata: ")) << refused.error();
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM chat_metadata"), 0);

    saved(record(2, "5"));
    exec("DELETE FROM telegram_accounts WHERE id = 2");
    // The saved record had the tag "one", so empty tags mean the row went with its account. The
    // read itself succeeds: it does not ask whether the account exists.
    const auto after = get_chat_metadata(db(), 2, "5");
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->tags.empty());
}

TEST_F(ChatMetadataStore, one_chat_reads_as_its_entry_of_the_whole_table_or_the_default) {
    auto full = record(1, "5");
    full.tags = {"vip", "vip", "late"};
    full.internal_notes = "line one\nline two";
    full.is_favourite = true;
    full.customer_status = "Lead";
    full.follow_up_date = "2024-06-01";
    saved(full);
    saved(record(1, " 5"));
    saved(record(2, "5"));
    // Unreadable tags must be treated alike by both ways of reading, so such a row is part of the
    // comparison.
    exec("INSERT INTO chat_metadata (account_id, chat_id, tags_json) VALUES (2, '-100', 'not json')");
    const auto map = metadata_map(db());
    ASSERT_TRUE(map) << map.error();
    // The first four keys have rows. The other five miss by a little: another chat, a trailing
    // blank, another account or an empty id. They would find a row if the lookup were to trim or
    // loosen its match.
    for (const auto& [account, chat] : std::vector<std::pair<std::int64_t, std::string>>{
             {1, "5"}, {1, " 5"}, {2, "5"}, {2, "-100"}, {1, "6"}, {1, "5 "}, {3, "5"}, {1, ""}, {2, "-100 "}}) {
        SCOPED_TRACE(std::to_string(account) + "/'" + chat + "'");
        // The map serves as the reference: its entry if there is one, otherwise the default record
        // for the same key.
        const auto it = map->find({account, chat});
        const auto expected = it == map->end() ? default_metadata(account, chat) : it->second;
        const auto read = get_chat_metadata(db(), account, chat);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(to_json(*read), to_json(expected));
    }
}

TEST_F(ChatMetadataStore, a_broken_row_of_another_chat_spoils_neither_a_read_nor_a_save) {
    saved(record(1, "a"));
    // This row would fail a read of the whole table. The single read and the save below therefore
    // have to look at their own row alone.
    exec("INSERT INTO chat_metadata (account_id, chat_id, internal_notes) VALUES (1, 'broken', x'00')");
    const auto read = get_chat_metadata(db(), 1, "a");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->tags, std::vector<std::string>{"one"});
    const auto missing = get_chat_metadata(db(), 1, "none");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(to_json(*missing), to_json(default_metadata(1, "none")));
    auto changed = record(1, "b");
    changed.customer_status = "VIP";
    EXPECT_EQ(saved(changed).customer_status, "VIP");
    // The broken row itself still fails its own read.
    const auto broken = get_chat_metadata(db(), 1, "broken");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Unable to decode chat metadata: ")) << broken.error();
}

}  // namespace
}  // namespace qp::chats
