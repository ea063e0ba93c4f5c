/*
 * Exercises how the TDLib shared library is found, loaded and spoken to through TdApi. The search
 * tests build small install trees in a temporary folder, turn an executable path into candidate
 * paths and hand those to the loader, which yields either the API object with the path it used or
 * an error text. Later tests load a double to check its version and how requests are encoded, and
 * check the repair of invalid UTF-8 directly. The last one drives the real library from its first
 * parameters to a closed client, reading updates in a polling loop.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "telegram/td_api.hpp"
#include "test_support.hpp"

namespace qp::telegram {
namespace {

namespace fs = std::filesystem;

// Both folders are derived from the executable's path: /opt/qp/bin/quillposter gives /opt/qp/lib
// first, then its own /opt/qp/bin. With no executable path there is nothing to derive from, so the
// list is empty.
TEST(TdLoader, candidates_are_the_lib_folder_then_the_executable_folder) {
    const auto list = TdApi::candidates(fs::path("/opt/qp/bin/quillposter"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], fs::path("/opt/qp/lib/libtdjson.so"));
    EXPECT_EQ(list[1], fs::path("/opt/qp/bin/libtdjson.so"));
    EXPECT_TRUE(TdApi::candidates(std::nullopt).empty());
}

// Nothing is created under the temporary folder, so both candidates are absent. The error joins
// them with a comma in search order, which makes the order part of the expected text.
TEST(TdLoader, no_library_lists_every_candidate_in_order) {
    test::TempDir dir;
    const auto list = TdApi::candidates(dir.path() / "bin" / "quillposter");
    auto loaded = TdApi::load(list);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "The bundled TDLib runtime was not found. Searched: " + (dir.path() / "lib/libtdjson.so").string() +
                                  ", " + (dir.path() / "bin/libtdjson.so").string());
}

TEST(TdLoader, a_directory_at_the_first_candidate_is_skipped) {
    test::TempDir dir;
    // The last path component becomes a directory too, so the first candidate exists but is no
    // file. A check for mere existence would stop here and never reach the copy in bin.
    fs::create_directories(dir.path() / "lib" / "libtdjson.so");
    fs::create_directories(dir.path() / "bin");
    fs::copy_file(test::fake_library(), dir.path() / "bin" / "libtdjson.so");
    auto loaded = TdApi::load(TdApi::candidates(dir.path() / "bin" / "quillposter"));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->second, dir.path() / "bin" / "libtdjson.so");
}

// Unlike a directory, a regular file at the first candidate ends the search even when it cannot be
// loaded. The error names that file, so a broken install is reported instead of being hidden by
// the copy in bin.
TEST(TdLoader, a_damaged_first_file_fails_even_with_a_good_copy_behind_it) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "lib");
    fs::create_directories(dir.path() / "bin");
    std::ofstream(dir.path() / "lib" / "libtdjson.so") << "not a shared object";
    fs::copy_file(test::fake_library(), dir.path() / "bin" / "libtdjson.so");
    auto loaded = TdApi::load(TdApi::candidates(dir.path() / "bin" / "quillposter"));
    ASSERT_FALSE(loaded);
    const auto prefix = "Unable to load " + (dir.path() / "lib" / "libtdjson.so").string() + ": ";
    EXPECT_EQ(loaded.error().substr(0, prefix.size()), prefix);
    // The reason after the prefix is not pinned to a wording; it only has to be present.
    EXPECT_GT(loaded.error().size(), prefix.size());
}

TEST(TdLoader, a_library_without_td_execute_is_refused) {
    // The path is passed directly, without candidates(), because this library lies in its own
    // folder of the build tree.
    auto loaded = TdApi::load({fs::path(QP_BINARY_DIR) / "fake-tdlib-partial" / "libtdjson.so"});
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("TDLib is missing td_execute: ")) << loaded.error();
}

TEST(TdLoader, the_double_loads_and_reports_its_version) {
    auto loaded = TdApi::load({test::fake_library()});
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->first->version(), "1.8.67");
}

TEST(TdLoader, a_string_holding_nul_is_sent_escaped) {
    test::FakeWorld world;
    auto loaded = TdApi::load({test::fake_library()});
    ASSERT_TRUE(loaded);
    world.control();
    const int client = loaded->first->create_client_id();
    // The explicit length 3 keeps the NUL and the b; built from the bare literal, the string would
    // end after the a. TDLib's JSON interface takes C strings, so a raw NUL would cut the request
    // short, while the JSON escape carries it through to the double.
    Json request = {{"@type", "searchPublicChat"}, {"username", std::string("a\0b", 3)}};
    ASSERT_TRUE(loaded->first->send(client, request));
    auto seen = world.control().requests("searchPublicChat");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["request"]["username"].get<std::string>(), std::string("a\0b", 3));
}

TEST(TdLoader, utf8_from_tdlib_is_repaired) {
    EXPECT_EQ(sanitize_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one. The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(sanitize_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A three-byte sequence cut off after two bytes gives one replacement character, not one per
    // byte.
    EXPECT_EQ(sanitize_utf8("\xE2\x82"), "\xEF\xBF\xBD");
    EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD");  // an encoded surrogate
}

// The real library, without any network: networkTypeNone goes first, so TDLib never dials out.
TEST(RealTdlib, reaches_wait_phone_number_without_network) {
    const auto path = fs::path(QP_BINARY_DIR) / "libtdjson.so";
    ASSERT_TRUE(fs::exists(path)) << "run the build: TDLib is copied beside the executable";
    auto loaded = TdApi::load({path});
    ASSERT_TRUE(loaded) << loaded.error();
    auto& td = *loaded->first;
    td.quiet_logging();
    EXPECT_EQ(td.version(), "1.8.67");

    test::TempDir dir;
    const int client = td.create_client_id();
    ASSERT_TRUE(td.send(client, Json{{"@type", "setNetworkType"}, {"type", {{"@type", "networkTypeNone"}}}}));
    ASSERT_TRUE(td.send(client, Json{{"@type", "setTdlibParameters"},
                                     {"use_test_dc", true},
                                     {"database_directory", (dir.path() / "database").string()},
                                     {"files_directory", (dir.path() / "files").string()},
                                     {"database_encryption_key", ""},
                                     {"use_file_database", false},
                                     {"use_chat_info_database", false},
                                     {"use_message_database", false},
                                     {"use_secret_chats", false},
                                     {"api_id", 1},
                                     {"api_hash", "00000000000000000000000000000000"},
                                     {"system_language_code", "en"},
                                     {"device_model", "QuillPoster Desktop"},
                                     {"system_version", "linux"},
                                     {"application_version", "1.1.0"}}));
    std::string last_state;
    // Each turn waits at most half a second, so 600 turns bound the wait to roughly five minutes.
    // An empty receive only means that nothing arrived in time, and unrelated updates use up a
    // turn as well.
    for (int i = 0; i < 600 && last_state != "authorizationStateWaitPhoneNumber"; ++i) {
        auto text = td.receive(0.5);
        if (!text) continue;
        const auto message = Json::parse(*text);
        if (message.value("@type", "") == "updateAuthorizationState") {
            last_state = message["authorization_state"].value("@type", "");
        }
        if (message.value("@type", "") == "updateConnectionState") {
            EXPECT_NE(message["state"].value("@type", ""), "connectionStateReady");
        }
    }
    EXPECT_EQ(last_state, "authorizationStateWaitPhoneNumber");
    ASSERT_TRUE(td.send(client, Json{{"@type", "close"}}));
    // last_state still holds the phone number state, so this loop is entered. Closing is
    // asynchronous: TDLib may go on using the database under dir until it reports the closed
    // state, so the test waits for that before the folder goes out of scope.
    for (int i = 0; i < 600 && last_state != "authorizationStateClosed"; ++i) {
        auto text = td.receive(0.5);
        if (!text) continue;
        const auto message = Json::parse(*text);
        if (message.value("@type", "") == "updateAuthorizationState") {
            last_state = message["authorization_state"].value("@type", "");
        }
    }
    EXPECT_EQ(last_state, "authorizationStateClosed");
}

}  // namespace
}  // namespace qp::telegram
