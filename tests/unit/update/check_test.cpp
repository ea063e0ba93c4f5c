// The update check's pieces: the address rules, the strict reading of answers, the release-note groups and
// the reuse of a recent automatic check.
#include "update/check.hpp"

#include <gtest/gtest.h>

#include "common/manual_clock.hpp"
#include "support/store_fixture.hpp"
#include "update/commands.hpp"

namespace qp::update {
namespace {

using namespace std::chrono_literals;

// Both outcomes share one string column: the test compares the accepted URL or, on refusal, the
// error text with expected, so a row needs no separate flag for which result it wants.
struct UrlCase {
    const char* url;
    const char* expected;  // the normalized URL, or the failure text
};

// The URL is first parsed and rewritten to its normal form, and the host of that form must equal a
// list entry as a whole. Neither a subdomain, nor a longer name that begins with an allowed one,
// nor a trailing dot counts as a match. The mailto row has no host at all and still gets the https
// text, which shows that the scheme is judged before the host.
TEST(ValidateHttpsUrl, HostsMatchExactlyAfterTheStandardsNormalization) {
    const std::vector<std::string> hosts = {"quillpost.app", "127.0.0.1", "[::1]", "xn--bcher-kva.de"};
    const UrlCase cases[] = {
        {"https://quillpost.app/download", "https://quillpost.app/download"},
        {"HTTPS://QuillPost.APP:443/x", "https://quillpost.app/x"},
        {"https://user:pw@quillpost.app:8443/a?b#c", "https://user:pw@quillpost.app:8443/a?b#c"},
        {"  https://quillpost.app/a\tb  ", "https://quillpost.app/ab"},
        {"https://quillpost.app.evil.example/", kUntrustedHostText},
        {"https://download.quillpost.app/", kUntrustedHostText},
        {"https://evil.example/quillpost.app", kUntrustedHostText},
        {"https://quillpost.app@evil.example/", kUntrustedHostText},
        {"https://evil.example\\@quillpost.app/", kUntrustedHostText},
        {"https://quillpost.app./", kUntrustedHostText},
        {"http://quillpost.app/", kHttpsRequiredText},
        {"ftp://quillpost.app/", kHttpsRequiredText},
        {"mailto:someone@quillpost.app", kHttpsRequiredText},
        {"https://0x7f.0.0.1/", "https://127.0.0.1/"},
        {"https://2130706433:8443/", "https://127.0.0.1:8443/"},
        {"https://127.1/", "https://127.0.0.1/"},
        {"https://[0:0::1]/", "https://[::1]/"},
        {"https://[::2]/", kUntrustedHostText},
        {"https://B\xC3\xBC" "cher.de/", "https://xn--bcher-kva.de/"},
        {"https://quillpost.app%2F/", kInvalidUrlText},
        {"https:///", kInvalidUrlText},
        {"not a url", kInvalidUrlText},
        {"", kInvalidUrlText},
    };
    for (const auto& c : cases) {
        auto checked = validate_https_url(c.url, hosts);
        EXPECT_EQ(checked ? *checked : checked.error(), c.expected) << c.url;
    }
}

// The list is comma-separated text. Entries that are blank after trimming are dropped, so a
// doubled or trailing comma adds no empty host that could later be compared with a URL.
TEST(AllowedHosts, TrimsLowerCasesAndDropsEmptyEntries) {
    EXPECT_EQ(allowed_hosts(" Quillpost.APP , ,github.com,"), (std::vector<std::string>{"quillpost.app", "github.com"}));
    // Pins the length of the built-in list, so adding or removing a host there has to be matched
    // by a change here.
    EXPECT_EQ(allowed_hosts(kAllowedUpdateHosts).size(), 5u);
    auto official = official_download_hosts();
    ASSERT_TRUE(official);
    // Download links are held to this one-host list, separate from the longer list used for the
    // check's own endpoint.
    EXPECT_EQ(*official, std::vector<std::string>{"quillpost.app"});
    // The production endpoint passes its own allow-list.
    EXPECT_TRUE(validate_https_url(kUpdateCheckUrl, allowed_hosts(kAllowedUpdateHosts)));
}

// Unknown keys, repeated keys and any text after the object other than whitespace make the whole
// answer invalid. The key ok must be present and a real boolean, since neither null nor the string
// "true" will do. The other keys may be missing, and the third row shows null accepted for
// available and currentVersion.
TEST(ApiResponse, OnlyTheEightKeysEachOfItsType) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"ok":true})", true},
        {"{\"ok\":false}  \n\t", true},
        {R"({"ok":true,"available":null,"currentVersion":null,"latestVersion":"1.2.0","publishedAt":"x","notes":"n","downloadUrl":"u","message":"m"})", true},
        {R"({"ok":true,"artifact":{}})", false},
        {R"({"ok":true,"ok":true})", false},
        {R"({"ok":true} x)", false},
        {R"({"ok":true}{})", false},
        {R"({"available":true})", false},
        {R"({"ok":null})", false},
        {R"({"ok":"true"})", false},
        {R"({"ok":true,"available":"yes"})", false},
        {R"({"ok":true,"notes":["a"]})", false},
        {R"([{"ok":true}])", false},
        {"", false},
    };
    for (const auto& [body, valid] : cases) {
        auto parsed = parse_api_response(body);
        EXPECT_EQ(parsed.has_value(), valid) << body;
        // error() may only be called on a result that holds no value, so a row that was wrongly
        // accepted fails at the check above and is not read further.
        if (!valid && !parsed) {
            EXPECT_EQ(parsed.error(), kInvalidResponseText);
        }
    }
}

// Error bodies are read far more loosely than successful answers. Message and code fall back
// separately: an absent or non-string message becomes the standard sentence, and an absent code
// becomes the HTTP status. Extra keys do no harm, and a body that is not JSON, such as an HTML
// error page, uses both fallbacks.
TEST(ApiResponse, RefusalsNameTheServicesMessageAndCode) {
    EXPECT_EQ(refusal_text(503, R"({"code":"MAINTENANCE","message":"Down for maintenance"})"),
              "Down for maintenance (MAINTENANCE)");
    EXPECT_EQ(refusal_text(500, "<html><body>oops</body></html>"), "The update service rejected the request. (500)");
    EXPECT_EQ(refusal_text(404, R"({"message":"Gone"})"), "Gone (404)");
    EXPECT_EQ(refusal_text(502, R"({"code":"X","other":1})"), "The update service rejected the request. (X)");
    EXPECT_EQ(refusal_text(500, R"({"code":"C","message":7})"), "The update service rejected the request. (C)");
}

// Builds an answer with ok set, leaving message, notes and publishing date unset. Passing
// std::nullopt stands for a key the service did not send, which the checks treat differently from
// a false or malformed value.
UpdateApiResponse answer(std::optional<bool> available, std::optional<std::string> current,
                         std::optional<std::string> latest, std::optional<std::string> download = std::nullopt) {
    UpdateApiResponse a;
    a.ok = true;
    a.available = available;
    a.current_version = std::move(current);
    a.latest_version = std::move(latest);
    a.download_url = std::move(download);
    return a;
}

// The order of checks decides which error is reported when several things are wrong: first ok,
// then whether the current version can be read, whether it is this application's 1.1.0, whether
// the latest version can be read, whether an offered update is really newer, and last the download
// URL. Rows with two faults pin this order. For example, latest "0.9" with an http link reports
// the invalid update, not the link.
TEST(ValidateResponse, ChecksInItsOrderAndKeepsTheAnswerAsWritten) {
    struct Case {
        UpdateApiResponse input;
        const char* error;  // nullptr: accepted
    };
    // ok is left at its default, which the check treats as a refusal. The unreadable current
    // version proves that ok is looked at before any version is.
    UpdateApiResponse unavailable;
    unavailable.current_version = "garbage";
    UpdateApiResponse silent = unavailable;
    // An empty message from the service is passed on as it is. Only a missing one is replaced by
    // the standard text.
    silent.message = "";
    // Build metadata counts in both comparisons: a current version of "1.1.0+build.7" is a
    // different application version, and an offered "1.1.0+build.1" is newer than "1.1.0". Being
    // newer is demanded only when available is true, so "0.1" passes when available is absent.
    const Case cases[] = {
        {unavailable, "The update service is unavailable."},
        {silent, ""},
        {answer(std::nullopt, "v1.1", std::nullopt), nullptr},
        {answer(std::nullopt, " V1.1.0 ", std::nullopt), nullptr},
        {answer(std::nullopt, "1.1.0+build.7", std::nullopt),
         "The update service returned a response for a different application version."},
        {answer(std::nullopt, "1.1.1", "bad"), "The update service returned a response for a different application version."},
        {answer(std::nullopt, "x", "bad"), "The update service returned an invalid current version."},
        {answer(true, "1.1.0", "bad"), "The update service returned an invalid version."},
        {answer(true, "1.1.0", "1.1.0"), "The update service returned an invalid available update."},
        {answer(true, "1.1.0", "1.0.9"), "The update service returned an invalid available update."},
        {answer(true, "1.1.0", "1.1.0-rc.1"), "The update service returned an invalid available update."},
        {answer(true, "1.1.0", std::nullopt), "The update service returned an invalid available update."},
        {answer(true, std::nullopt, "1.1.0+build.1"), nullptr},
        {answer(false, "1.1.0", "2.0.0"), nullptr},
        {answer(std::nullopt, "1.1.0", "0.1"), nullptr},
        {answer(true, "1.1.0", "1.2", "https://quillpost.app/download/linux?x=1"), nullptr},
        {answer(true, "1.1.0", "1.2", "https://download.quillpost.app/x"), kUntrustedHostText},
        {answer(true, "1.1.0", "1.2", "https://github.com/x"), kUntrustedHostText},
        {answer(true, "1.1.0", "1.2", "https://localhost/x"), kUntrustedHostText},
        {answer(true, "1.1.0", "1.2", "http://quillpost.app/x"), kHttpsRequiredText},
        {answer(true, "1.1.0", "1.2", "::"), kInvalidUrlText},
        {answer(true, "1.1.0", "0.9", "http://quillpost.app/x"), "The update service returned an invalid available update."},
    };
    for (const auto& c : cases) {
        auto checked = validate_response(c.input);
        if (c.error) {
            EXPECT_FALSE(checked) << c.error;
            if (!checked) {
                EXPECT_EQ(checked.error(), c.error);
            }
        } else {
            ASSERT_TRUE(checked) << checked.error();
            // Validation reads versions leniently but does not rewrite them: a latest version sent
            // as "1.2" must come out as "1.2", not "1.2.0".
            EXPECT_EQ(checked->download_url, c.input.download_url);
            EXPECT_EQ(checked->latest_version, c.input.latest_version);
        }
    }
}

// Notes are split into sections at "\n\n", and each section is sorted by a case-sensitive prefix
// that includes the space after the colon. Lines are then trimmed and empty ones dropped.
// "Updated: " feeds the changed group, and sections with another prefix are left out.
TEST(ReleaseNotes, SectionsAreSortedByTheirPrefixes) {
    struct Case {
        const char* notes;
        std::vector<std::string> added, changed, fixed;
    };
    // Three newlines leave the second section starting with "\n", so its "Fixed: " is no longer at
    // the front and the section is lost. "\r\n\r\n" contains no "\n\n", so everything stays in one
    // section and "Fixed: c" becomes a line of the added group. Repeated "Added: " sections are
    // joined in order.
    const Case cases[] = {
        {"Added: A\nB\n\nFixed: C", {"A", "B"}, {}, {"C"}},
        {"Added: one\ntwo\n\nFixed: three\n\nSecurity: patched", {"one", "two"}, {}, {"three"}},
        {"Updated: faster start", {}, {"faster start"}, {}},
        {"Updated: ", {}, {}, {}},
        {"Added:\nx\n\nFixed: y", {}, {}, {"y"}},
        {"Added: a\n\n\nFixed: b", {"a"}, {}, {}},
        {"Added: a\r\nb\r\n\r\nFixed: c", {"a", "b", "Fixed: c"}, {}, {}},
        {"Added: a\r\n\nFixed: c", {"a"}, {}, {"c"}},
        {"Added:   spaced  \n  \n\t", {"spaced"}, {}, {}},
        {"Added: a\n\nAdded: b\n\nadded: c", {"a", "b"}, {}, {}},
        {"Fixed: ", {}, {}, {}},
        {"", {}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto notes = group_notes(c.notes);
        EXPECT_EQ(notes.added, c.added) << c.notes;
        EXPECT_EQ(notes.changed, c.changed) << c.notes;
        EXPECT_EQ(notes.fixed, c.fixed) << c.notes;
        // Holds even for the row with a "Security: " section, because no prefix fills this group.
        EXPECT_TRUE(notes.security.empty());
    }
}

// The answer's "v1.1" appears as the application's own "1.1.0", while the publishing date is
// copied without being parsed. The whole JSON text is compared, so key order and explicit nulls
// are part of what is checked.
TEST(StatusFromResponse, FillsTheStatusFromAValidAnswer) {
    auto offered = answer(true, "v1.1", "1.2.0", "https://quillpost.app/download/linux");
    offered.notes = "Added: A\nB\n\nFixed: C";
    offered.published_at = "someday";
    const auto status = status_from_response(offered, "2025-01-01T00:00:00+00:00", std::nullopt);
    EXPECT_EQ(to_text(status),
              R"({"state":"available","currentVersion":"1.1.0","latestVersion":"1.2.0","updateAvailable":true,)"
              R"("mandatory":false,"ignored":false,"reason":"NEWER_VERSION",)"
              R"("message":"A newer QuillPoster installer is available.","errorCode":null,"channel":"stable",)"
              R"("releaseType":null,"minimumSupportedVersion":null,"publishedAt":"someday",)"
              R"("lastCheckedAt":"2025-01-01T00:00:00+00:00","notes":{"added":["A","B"],"changed":[],"fixed":["C"],)"
              R"("security":[]},"downloadPageUrl":"https://quillpost.app/download/linux","artifact":null})");
    EXPECT_TRUE(status_from_response(offered, "t", "1.2.0").ignored);
    // The ignored version is compared as text, so "v1.2.0" does not match an offered "1.2.0"
    // although both name the same release.
    EXPECT_FALSE(status_from_response(offered, "t", "v1.2.0").ignored);

    // With neither a latest nor an ignored version the two count as equal, hence ignored is true.
    // The empty message is kept, and the absent download URL is replaced by the official page.
    auto current = answer(false, std::nullopt, std::nullopt);
    current.message = "";
    const auto up_to_date = status_from_response(current, "t", std::nullopt);
    EXPECT_EQ(up_to_date.state, "up_to_date");
    EXPECT_EQ(up_to_date.reason, "UP_TO_DATE");
    EXPECT_EQ(up_to_date.message, "");
    EXPECT_TRUE(up_to_date.ignored);
    EXPECT_EQ(up_to_date.download_page_url, kOfficialDownloadPageUrl);
    EXPECT_EQ(status_from_response(answer(false, std::nullopt, "2.0"), "t", std::nullopt).message,
              "QuillPoster is up to date.");
}

// The fraction is cut off, not rounded: 02:00:01.999 at offset +02:00 is 1.999 seconds after the
// epoch and reads as 1. Lower-case "t" and "z" are accepted, but a missing offset, an offset
// without its colon, hour 24, an empty fraction and trailing space are not.
TEST(Rfc3339, AnyOffsetReadsAsUnixSeconds) {
    EXPECT_EQ(parse_rfc3339_seconds("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(parse_rfc3339_seconds("1970-01-01T02:00:01.999+02:00"), 1);
    EXPECT_EQ(parse_rfc3339_seconds("1969-12-31T23:00:00-01:00"), 0);
    EXPECT_EQ(parse_rfc3339_seconds("2024-02-29t12:00:00z"), 1709208000);
    for (const char* bad : {"yesterday", "2023-02-29T00:00:00Z", "2024-01-01T00:00:00", "2024-01-01 00:00:00Z",
                            "2024-01-01T24:00:00Z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00+0100",
                            "2024-01-01T00:00:00Z "}) {
        EXPECT_FALSE(parse_rfc3339_seconds(bad)) << bad;
    }
    // Milliseconds are written only when they are not zero: 120 ms prints ".120", and a further
    // 880 ms lands on the full second and prints no fraction.
    ManualClock clock(SystemTime(std::chrono::seconds(1735689600)) + 120ms);
    EXPECT_EQ(utc_now_text(clock), "2025-01-01T00:00:00.120+00:00");
    clock.advance(880ms);
    EXPECT_EQ(utc_now_text(clock), "2025-01-01T00:00:01+00:00");
}

// Each test gets its own database and a clock that moves only through advance(), so the age of a
// stored check is exact to the second.
class AutomaticReuse : public test::StoreTest {
protected:
    // Updates the row that a new database already has. Both values are pasted between single
    // quotes in the SQL, so neither may contain one; the JSON from status_text uses double quotes.
    void store(const std::string& checked_at, const std::string& result) {
        exec("UPDATE software_update_state SET last_update_check_at = '" + checked_at +
             "', last_update_check_result = '" + result + "' WHERE id = 1");
    }
    // Starts from a failed check on purpose: reuse depends on age and version, so an error outcome
    // is reused like any other. The latest version stays null.
    static std::string status_text(const std::string& version, bool mandatory) {
        auto status = UpdateStatus::failure("stable", "2025-01-01T00:00:00+00:00", "UPDATE_CHECK_FAILED", "x");
        status.current_version = version;
        status.mandatory = mandatory;
        return to_text(status);
    }
    // 2025-01-01T00:00:00Z
    ManualClock clock{SystemTime(std::chrono::seconds(1735689600))};
};

TEST_F(AutomaticReuse, AStatusOfThisVersionIsReusedForLessThanADay) {
    // The result has two layers: the outer one fails on unreadable data, and the inner one is
    // empty when a new check is due. Both must be tested before the status is reached.
    auto nothing = should_skip_automatic(db(), clock);
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_FALSE(*nothing);

    // 02:00 at +02:00 is midnight UTC, the clock's starting time. At 86,399 seconds the status is
    // still reused, and one second later, at exactly 86,400, it is not.
    store("2025-01-01T02:00:00+02:00", status_text("1.1.0", false));
    clock.advance(86'399s);
    auto young = should_skip_automatic(db(), clock);
    ASSERT_TRUE(young) << young.error();
    ASSERT_TRUE(*young);
    EXPECT_EQ((*young)->state, "error");
    clock.advance(1s);
    auto old = should_skip_automatic(db(), clock);
    ASSERT_TRUE(old);
    EXPECT_FALSE(*old);

    // A check time three days ahead of the clock has a negative age, which also counts as less
    // than a day.
    store("2025-01-05T00:00:00+00:00", status_text("1.1.0", false));
    auto future = should_skip_automatic(db(), clock);
    ASSERT_TRUE(future);
    EXPECT_TRUE(*future);

    // The age is now zero, so only the version 1.0.9 can be what prevents reuse.
    store("2025-01-02T00:00:00+00:00", status_text("1.0.9", false));
    auto foreign = should_skip_automatic(db(), clock);
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(*foreign);
}

// A bad timestamp or a bad result within the day is reported as an error, and is not treated as if
// no check had been made.
TEST_F(AutomaticReuse, UnreadableStoredValuesAreErrors) {
    store("yesterday", status_text("1.1.0", false));
    auto bad_time = should_skip_automatic(db(), clock);
    ASSERT_FALSE(bad_time);
    EXPECT_EQ(bad_time.error(), "The stored software update timestamp is invalid.");
    store("2025-01-01T00:00:00+00:00", "{");
    auto bad_result = should_skip_automatic(db(), clock);
    ASSERT_FALSE(bad_result);
    EXPECT_EQ(bad_result.error(), "The stored software update result is invalid.");
    // An old unreadable result is not looked at.
    clock.advance(48h);
    EXPECT_TRUE(should_skip_automatic(db(), clock));
}

// Latest and ignored version are both null here, which would otherwise count as equal and set
// ignored. The mandatory flag has to override that match.
TEST_F(AutomaticReuse, AMandatoryStatusComesBackNeverIgnored) {
    exec("UPDATE software_update_state SET ignored_optional_version = NULL WHERE id = 1");
    store("2025-01-01T00:00:00+00:00", status_text("1.1.0", true));
    auto reused = should_skip_automatic(db(), clock);
    ASSERT_TRUE(reused && *reused);
    EXPECT_TRUE((*reused)->mandatory);
    EXPECT_FALSE((*reused)->ignored);
}

}  // namespace
}  // namespace qp::update
