/*
 * Checks how release versions are parsed and ranked, how one update check at a time is enforced,
 * and how an update status survives in the single software_update_state row. persist_status writes
 * a status as JSON text, stored_state returns the raw columns, and read_status rebuilds a status
 * from them, working out the ignored flag again. ignore_offered_version depends on an offer having
 * been stored first, because it accepts only the version that the stored status offers. The
 * database tests share a fixture whose helpers write the row either directly or through
 * persist_status.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/store_fixture.hpp"
#include "update/status.hpp"
#include "update/update_runtime.hpp"
#include "update/version.hpp"

namespace qp::update {
namespace {

TEST(ReleaseVersion, reads_leniently_then_strictly) {
    struct Case {
        const char* text;
        bool valid;
        std::uint64_t major = 0, minor = 0, patch = 0;
        // Identifiers are kept as text, numeric ones too, so "1" is expected as a string.
        std::vector<std::string> pre = {};
    };
    const Case cases[] = {
        {"1.2.3", true, 1, 2, 3},
        {"1.2", true, 1, 2, 0},
        {"v1.2", true, 1, 2, 0},
        {"  V1.2.3\t", true, 1, 2, 3},
        {"1.2-beta.1", true, 1, 2, 0, {"beta", "1"}},
        {"v1.2-beta.1", true, 1, 2, 0, {"beta", "1"}},
        {"1.2+build.5", true, 1, 2, 0},
        // The core ends at the first "-" or "+", so a "-" inside build metadata is no pre-release.
        {"1.2+b-c", true, 1, 2, 0},
        {"1.2-rc.1+b.2", true, 1, 2, 0, {"rc", "1"}},
        {"1..2", false},
        {"1.2-", false},
        {"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0},
        {"1", false},
        {"1.2.3.4", false},
        {"01.2.3", false},
        {"1.2.3-01", false},
        {"1.2.3-", false},
        {"1.2.3+", false},
        {"vv1.2.3", false},
        {"v 1.2.3", false},
        {"18446744073709551616.0.0", false},
        {"", false},
        {"1.2.x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = parse_release_version(c.text);
        ASSERT_EQ(version.has_value(), c.valid);
        // Reached without a version only in rows that expect a refusal, since the assertion above
        // has already ended the test on a mismatch.
        if (!version) continue;
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->pre_release, c.pre);
    }
}

// Pre-releases rank below their release, a shorter identifier list ranks below a longer one that
// begins with it, and numbers compare by value, so beta.2 is below beta.11. Build metadata takes
// part as well, although Semantic Versioning leaves it out of precedence: "1.0.0" is below
// "1.0.0+1", numbers are below letters, and "+02" ranks just above "+2" because equal values still
// need a fixed order.
TEST(ReleaseVersion, ranks_by_semantic_versioning_precedence) {
    // Each version ranks strictly above the one before it.
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                               "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+02", "1.0.0+10",
                               "1.0.0+a", "1.1.0", "1.10.0", "2.0.0"};
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        auto low = parse_semver(ascending[i - 1]);
        auto high = parse_semver(ascending[i]);
        ASSERT_TRUE(low && high) << ascending[i];
        EXPECT_EQ(compare(*low, *high), std::strong_ordering::less) << ascending[i - 1] << " < " << ascending[i];
        // Comparing the other way round catches an ordering that is not symmetric.
        EXPECT_EQ(compare(*high, *low), std::strong_ordering::greater);
    }
    // Equality needs the build part to match too, so two versions that differ only there are never
    // equal.
    EXPECT_EQ(compare(*parse_semver("1.2.3-rc.1+b"), *parse_semver("1.2.3-rc.1+b")), std::strong_ordering::equal);
}

// Copies of a runtime share both the required flag and the check lock, while a second create()
// starts with its own state.
TEST(UpdateRuntime, one_check_at_a_time_and_a_shared_flag) {
    auto runtime = UpdateRuntime::create();
    auto copy = runtime;
    EXPECT_FALSE(copy.required());
    runtime.set_required(true);
    EXPECT_TRUE(copy.required());
    {
        // The returned value holds the lock until the inner block ends. Without that block, the
        // later attempt through the copy would be refused.
        auto first = runtime.try_begin_check();
        ASSERT_TRUE(first);
        EXPECT_FALSE(copy.try_begin_check()) << "a second check is refused, not queued";
    }
    EXPECT_TRUE(copy.try_begin_check()) << "the lock is free again once the first check ends";
    EXPECT_FALSE(UpdateRuntime::create().required());
}

class UpdateStore : public qp::test::StoreTest {
protected:
    // Writes the columns directly, so a test can store text that persist_status would not produce.
    // The assertions leave only this helper when they fail, so the calling test carries on.
    // Binding the values lets the JSON contain any quotes.
    void set_row(const std::string& result, const std::optional<std::string>& ignored) {
        auto connection = database->connect();
        ASSERT_TRUE(connection);
        auto statement = connection->prepare(
            "UPDATE software_update_state SET last_update_check_result = ?1, ignored_optional_version = ?2 WHERE id = 1");
        ASSERT_TRUE(statement);
        statement->bind(1, result).bind(2, ignored);
        ASSERT_TRUE(statement->run());
    }

    // Starts from the initial status so that the current version is this application's; a stored
    // result for another version would be discarded on reading.
    static UpdateStatus up_to_date(std::optional<std::string> latest) {
        auto status = UpdateStatus::initial("stable", std::nullopt);
        status.state = "up_to_date";
        status.reason = "UP_TO_DATE";
        status.latest_version = std::move(latest);
        status.message = "QuillPoster is up to date.";
        status.last_checked_at = "2025-03-01T10:00:00Z";
        return status;
    }
};

// The ignored flag is false here although no version is offered and none is ignored. With no
// stored result the flag only tells whether some version is ignored, unlike a stored status, where
// two missing versions count as equal.
TEST_F(UpdateStore, a_fresh_databasereads_as_not_checked) {
    auto status = read_status(*database);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->state, "not_checked");
    EXPECT_EQ(status->channel, "stable");
    EXPECT_FALSE(status->ignored);
    EXPECT_EQ(status->last_checked_at, std::nullopt);
    EXPECT_EQ(status->download_page_url, kOfficialDownloadPageUrl);
    EXPECT_EQ(status->message, "Updates have not been checked yet.");
}

// An unusable stored result is not an error: read_status still succeeds and reports "not_checked".
// Each row changes one thing in a valid "up_to_date" result, so the state alone shows whether the
// text was used or replaced.
TEST_F(UpdateStore, stored_results_are_read_back_or_quietly_replaced) {
    auto stored = to_json(up_to_date("1.2.0"));
    // Works on a copy, so the rows do not build on each other's changes.
    auto with = [&stored](const char* key, Json value) {
        auto copy = stored;
        copy[key] = std::move(value);
        return copy.dump();
    };
    auto without = [&stored](const char* key) {
        auto copy = stored;
        copy.erase(key);
        return copy.dump();
    };
    struct Case {
        const char* name;
        std::string text;
        std::string state;
    };
    // Unknown keys are tolerated at the top level but not inside notes, and an optional key may be
    // missing while downloadPageUrl may not. The repeated key has to be inserted into the text
    // just after the opening brace, because a JSON object in memory cannot hold the same key
    // twice.
    const std::vector<Case> cases = {
        {"as stored", stored.dump(), "up_to_date"},
        {"extra key", with("futureField", 1), "up_to_date"},
        {"optional key missing", without("publishedAt"), "up_to_date"},
        {"other version", with("currentVersion", "1.0.9"), "not_checked"},
        {"not json", "{not json", "not_checked"},
        {"no download page", without("downloadPageUrl"), "not_checked"},
        {"wrong type", with("mandatory", "no"), "not_checked"},
        {"notes with an extra key", with("notes", Json{{"added", Json::array()}, {"changed", Json::array()},
                                                       {"fixed", Json::array()}, {"security", Json::array()},
                                                       {"other", Json::array()}}), "not_checked"},
        {"repeated key", stored.dump().insert(1, R"("state":"available",)"), "not_checked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_row(c.text, std::nullopt);
        auto status = read_status(*database);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->state, c.state);
    }
}

// The flag is true when the offered and ignored versions are the same text, or both missing, and
// the update is not mandatory. A "v" prefix or a trailing space is enough to break the match.
TEST_F(UpdateStore, ignored_is_computed_afresh_from_the_row) {
    struct Case {
        std::optional<std::string> latest;
        std::optional<std::string> ignored;
        bool mandatory;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, true},
        {"1.2.0", "1.2.0", false, true},
        {"1.2.0", "v1.2.0", false, false},
        {"1.2.0", "1.2.0 ", false, false},
        {"1.2.0", std::nullopt, false, false},
        {"1.2.0", "1.2.0", true, false},
    };
    for (const auto& c : cases) {
        auto status = up_to_date(c.latest);
        status.mandatory = c.mandatory;
        // Stores the opposite of the expected value, so a reader that simply returned the stored
        // flag would fail in every row.
        status.ignored = !c.expected;  // the stored flag must not matter
        set_row(to_text(status), c.ignored);
        EXPECT_EQ(read_status(*database)->ignored, c.expected) << c.latest.value_or("null") << " / " << c.ignored.value_or("null");
    }
    // Sets the ignored version first; the result column then needs its own statement, because
    // set_row takes a plain string and cannot write NULL.
    set_row("", "9.9.9");
    auto connection = database->connect();
    ASSERT_TRUE(connection->exec("UPDATE software_update_state SET last_update_check_result = NULL"));
    EXPECT_TRUE(read_status(*database)->ignored) << "not checked, but a version is ignored";
}

// Compares the full text, so a renamed, reordered or omitted key fails here. Null values and empty
// note groups are written out, not left away.
TEST_F(UpdateStore, persisted_json_keeps_all_seventeen_keys_in_order) {
    auto status = UpdateStatus::failure("stable", "2025-01-01T00:00:00Z", "UPDATE_CHECK_FAILED", "Unable to contact the update service: x");
    ASSERT_TRUE(persist_status(*database, status));
    auto stored = stored_state(*database);
    ASSERT_TRUE(stored);
    // persist_status also copies the status's own check time into a separate column, the one the
    // automatic check measures age from.
    EXPECT_EQ(stored->last_check_at, "2025-01-01T00:00:00Z");
    EXPECT_EQ(*stored->last_check_result,
              R"({"state":"error","currentVersion":"1.1.0","latestVersion":null,"updateAvailable":false,"mandatory":false,)"
              R"("ignored":false,"reason":null,"message":"Unable to contact the update service: x","errorCode":"UPDATE_CHECK_FAILED",)"
              R"("channel":"stable","releaseType":null,"minimumSupportedVersion":null,"publishedAt":null,)"
              R"("lastCheckedAt":"2025-01-01T00:00:00Z","notes":{"added":[],"changed":[],"fixed":[],"security":[]},)"
              R"("downloadPageUrl":"https://quillpost.app/download","artifact":null})");
    auto back = read_status(*database);
    ASSERT_TRUE(back);
    // Read back as stored, except `ignored`: no offered version and no ignored version count as equal.
    EXPECT_TRUE(back->ignored);
    // Resets the one field that is recomputed, so a single text comparison covers the remaining
    // sixteen keys.
    back->ignored = false;
    EXPECT_EQ(to_text(*back), *stored->last_check_result);
}

// Stores a check's outcome that offers latest (or, when not available, finds nothing newer).
void store_offer(const db::Database& database, const std::string& latest, bool mandatory, bool available = true) {
    // The initial status supplies the current version, without which read_status would drop the
    // stored offer as belonging to another version.
    auto status = UpdateStatus::initial("stable", std::nullopt);
    status.state = available ? "available" : "up_to_date";
    status.latest_version = latest;
    status.update_available = available;
    status.mandatory = mandatory;
    status.reason = available ? "NEWER_VERSION" : "UP_TO_DATE";
    status.last_checked_at = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(persist_status(database, status));
}

// Walks through the refusals in turn, each with the right version text but one condition unmet:
// nothing stored, a mandatory update, then no update available. Only an available, optional update
// whose version is given exactly as offered goes through.
TEST_F(UpdateStore, only_the_offered_optional_update_can_be_ignored) {
    auto ignored_version = [this] { return stored_state(*database).value().ignored_optional_version; };
    // Turns both outcomes into text, so a version accepted by mistake shows up as "accepted" in
    // the failure output.
    auto refusal = [this](const std::string& version) {
        auto ignored = ignore_offered_version(*database, version);
        return ignored ? std::string("accepted") : ignored.error();
    };
    const std::string refused = kOnlyOfferedUpdateCanBeIgnored;
    EXPECT_EQ(refused, "Only the currently offered optional update can be ignored.");
    EXPECT_EQ(refusal("1.2.0"), refused) << "nothing offered";
    store_offer(*database, "1.2.0", true);
    EXPECT_EQ(refusal("1.2.0"), refused) << "mandatory";
    store_offer(*database, "1.2.0", false, false);
    EXPECT_EQ(refusal("1.2.0"), refused) << "up to date";
    store_offer(*database, "1.2.0", false);
    // No trimming or padding is done on this input: "v1.2.0" and "1.2" are refused although the
    // lenient parser reads both as 1.2.0.
    for (const char* other : {"v1.2.0", " 1.2.0", "1.2.0 ", "1.2", "1.3.0"}) EXPECT_EQ(refusal(other), refused) << other;
    // None of the refused attempts may have written to the row.
    EXPECT_EQ(ignored_version(), std::nullopt);

    // Ignoring the same version again is no error.
    for (int i = 0; i < 2; ++i) {
        auto ignored = ignore_offered_version(*database, "1.2.0");
        ASSERT_TRUE(ignored) << ignored.error();
        EXPECT_TRUE(ignored->ignored);
        EXPECT_EQ(ignored->latest_version, "1.2.0");
    }
    // Reads the row again, to show that the choice was stored and not merely set in the returned
    // status.
    EXPECT_TRUE(read_status(*database)->ignored);
    EXPECT_EQ(ignored_version(), "1.2.0");
}

// The text equals the offer, so it passes the match and fails only because four numbers are not a
// release version. The ignored column must stay empty in that case.
TEST_F(UpdateStore, an_offered_version_that_is_not_a_release_version_is_refused) {
    store_offer(*database, "1.2.3.4", false);
    auto refused = ignore_offered_version(*database, "1.2.3.4");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The update version is invalid.");
    EXPECT_EQ(refused.error(), kInvalidUpdateVersion);
    EXPECT_EQ(stored_state(*database)->ignored_optional_version, std::nullopt);
    // A two-number version is a release version to the update service, and is stored as given.
    store_offer(*database, "1.2", false);
    auto ignored = ignore_offered_version(*database, "1.2");
    ASSERT_TRUE(ignored) << ignored.error();
    EXPECT_EQ(stored_state(*database)->ignored_optional_version, "1.2");
}

// A missing row is reported as a failure, in contrast to an unreadable result inside an existing
// row, which is replaced quietly. Only the start of the message is compared, since the detail
// after it may vary.
TEST_F(UpdateStore, a_missing_row_is_an_error_when_read) {
    auto connection = database->connect();
    ASSERT_TRUE(connection->exec("DELETE FROM software_update_state"));
    auto status = read_status(*database);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("Unable to read software update state: ")) << status.error();
}

}  // namespace
}  // namespace qp::update
