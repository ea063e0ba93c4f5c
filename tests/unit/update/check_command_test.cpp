// Whole update checks against the loopback update service over HTTPS, with the real update client
// trusting the test authority alone.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/manual_clock.hpp"
#include "fakes/http/fake_http_server.hpp"
#include "fakes/update_service/fake_update_service.hpp"
#include "platform/headless_desktop.hpp"
#include "platform/recording_desktop.hpp"
#include "support/store_fixture.hpp"
#include "update/commands.hpp"

namespace qp::update {
namespace {

using namespace std::chrono_literals;
using fake_http::Reply;

// Runs complete update checks against a local HTTPS server and compares the returned status, the
// stored row, the runtime's required flag and the notifications. A test registers a reply, starts
// a check through the fixture and waits for its outcome; the manual clock decides whether a stored
// status is recent enough to reuse. Failures of the service come back as a successful result whose
// state is "error", while a refused check is a failed result. The constant is the offer most of
// these tests share, with 1.1.0 running and 1.2.0 on offer.
constexpr const char* kOffered =
    R"({"ok":true,"available":true,"currentVersion":"1.1.0","latestVersion":"1.2.0",)"
    R"("notes":"Added: A\nB\n\nFixed: C","downloadUrl":"https://quillpost.app/download/linux"})";

// Holds one server, clock, notifier and opener per test and connects them to the service.
// GoogleTest builds a new fixture for each test, so flags and recorded requests do not carry over.
class UpdateCheck : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        shell.data_directory = data_directory();
        shell.notifier = &notifier;
        shell.opener = &opener;
        // The port is known only once the server runs, so the address is put together here.
        service->endpoints.check_url = "https://localhost:" + std::to_string(server.port()) + "/api/update/check";
        service->endpoints.allowed_hosts = "localhost";
        service->endpoints.ca_file = fake_http::TestCertificateAuthority::shared().bundle();
        // The host list and the authority file must be set before the client is made from them.
        // The check address may still change later, as several tests do.
        auto client = make_update_client(service->endpoints);
        ASSERT_TRUE(client) << client.error();
        service->client = *client;
        service->clock = clock;
    }

    // Starts a check; the future holds its outcome.
    std::future<Result<UpdateStatus>> start_check(bool manual) {
        // The callback shares ownership of the promise, so it stays alive after this function
        // returns while the check is still running.
        auto outcome = std::make_shared<std::promise<Result<UpdateStatus>>>();
        auto future = outcome->get_future();
        check_for_updates(CheckContext{db(), runtime, service, &shell}, manual,
                          [outcome](Result<UpdateStatus> status) { outcome->set_value(std::move(status)); });
        return future;
    }
    // Blocks until the callback has delivered the outcome, so a reply held back by the server must
    // be released first.
    Result<UpdateStatus> check(bool manual) { return start_check(manual).get(); }
    // The message of a check that must end in the stored "error" status.
    std::string failure_of(Reply reply) {
        // Registering the same path again replaces the earlier reply, so calls can follow one
        // another with different answers.
        server.on("GET", "/api/update/check", std::move(reply));
        auto status = check(true);
        EXPECT_TRUE(status) << status.error();
        if (!status) return {};
        EXPECT_EQ(status->state, "error");
        EXPECT_EQ(status->error_code, "UPDATE_CHECK_FAILED");
        return status->message;
    }
    // The time goes into its own column; last_checked_at inside the status is left to the caller.
    // The status text is placed between single quotes, so it must not contain one.
    void store_checked(const std::string& at, UpdateStatus status) {
        exec("UPDATE software_update_state SET last_update_check_at = '" + at + "', last_update_check_result = '" +
             to_text(status) + "' WHERE id = 1");
    }

    fake_http::FakeHttpServer server{fake_http::TestCertificateAuthority::shared()};
    // 2025-01-01T00:00:00Z
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(SystemTime(std::chrono::seconds(1735689600)));
    // The notifier and the opener are declared before the shell that points to them, so they are
    // destroyed after it.
    platform::RecordingNotifier notifier;
    platform::HeadlessOpener opener;
    platform::Shell shell;
    UpdateRuntime runtime = UpdateRuntime::create();
    std::shared_ptr<UpdateService> service = std::make_shared<UpdateService>();
};

TEST_F(UpdateCheck, AnOfferedUpdateIsStoredWithItsNotesAndTheRequestCarriesOnlyWhatItShould) {
    server.on("GET", "/api/update/check", Reply::json(200, kOffered));
    // Set beforehand so that the check further down shows a successful, non-mandatory answer
    // clearing it.
    runtime.set_required(true);
    auto status = check(true);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->state, "available");
    EXPECT_EQ(status->reason, "NEWER_VERSION");
    EXPECT_EQ(status->message, "A newer QuillPoster installer is available.");
    // "B" has no label of its own and stays under "Added"; the blank line is followed by the next
    // label, "Fixed".
    EXPECT_EQ(status->notes.added, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(status->notes.fixed, std::vector<std::string>{"C"});
    EXPECT_EQ(status->download_page_url, "https://quillpost.app/download/linux");
    EXPECT_EQ(status->last_checked_at, "2025-01-01T00:00:00+00:00");
    EXPECT_FALSE(runtime.required());
    // The user asked for this check and sees its result, so no notification is expected even
    // though an update was found.
    EXPECT_TRUE(notifier.shown().empty());
    EXPECT_EQ(to_text(*read_status(db())), to_text(*status));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The target is compared whole, so one more query parameter would fail the test. Below, a
    // header that was not sent tests as false.
    EXPECT_EQ(requests[0].target, "/api/update/check?product=QuillPoster&current_version=1.1.0");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_FALSE(requests[0].header("User-Agent"));
    EXPECT_FALSE(requests[0].header("Accept-Encoding"));
}

TEST_F(UpdateCheck, AnswersThatCannotBeTrustedBecomeTheStoredErrorStatus) {
    const std::string too_large = "The update service response is too large.";
    const std::string invalid = "The update service returned an invalid response.";
    // The JSON takes 11 bytes, and the blanks bring the body to exactly 262,144, the largest size
    // accepted.
    const std::string padded_limit = std::string(R"({"ok":true})") + std::string(262'144 - 11, ' ');
    // Both chunks are below the limit and their sum, 262,145, is one byte above it, so the size
    // has to be added up across chunks.
    Reply chunked_over = Reply::chunked({std::string(200'000, ' '), std::string(62'145, ' ')});
    Reply html = Reply::text(500, "<html>oops</html>");
    // A repeated key, text after the object and a missing "ok" make the answer invalid, while
    // "ok":false has its own message. An error reply shows its message and code when it has them,
    // otherwise the HTTP status. An offered version equal to the running 1.1.0 is refused. So is a
    // download on localhost, although that host is allowed for the check itself.
    const std::pair<Reply, std::string> cases[] = {
        {Reply::json(200, std::string(262'145, ' ')), too_large},
        {chunked_over, too_large},
        {Reply::json(200, R"({"ok":true,"artifact":null})"), invalid},
        {Reply::json(200, R"({"ok":true,"ok":true})"), invalid},
        {Reply::json(200, R"({"ok":true} [])"), invalid},
        {Reply::json(200, R"({"available":false})"), invalid},
        {Reply::json(503, R"({"code":"MAINTENANCE","message":"Down for maintenance"})"), "Down for maintenance (MAINTENANCE)"},
        {html, "The update service rejected the request. (500)"},
        {Reply::json(200, R"({"ok":true,"available":true,"latestVersion":"1.1.0"})"),
         "The update service returned an invalid available update."},
        {Reply::json(200, R"({"ok":true,"currentVersion":"1.1.0+build.7"})"),
         "The update service returned a response for a different application version."},
        {Reply::json(200, R"({"ok":true,"downloadUrl":"https://localhost/x"})"),
         "The update service returned an untrusted download host."},
        {Reply::json(200, R"({"ok":false})"), "The update service is unavailable."},
    };
    runtime.set_required(true);
    for (const auto& [reply, message] : cases) {
        // The bodies reach 262,145 bytes, so the failure text shows just the first 80.
        EXPECT_EQ(failure_of(reply), message) << reply.body.substr(0, 80);
    }
    // A failed check leaves the flag as it was.
    EXPECT_TRUE(runtime.required());

    server.on("GET", "/api/update/check", Reply::json(200, padded_limit));
    // Without "available" the answer counts as no update, and this successful check clears the
    // flag that the failures left set.
    auto at_limit = check(true);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->state, "up_to_date");
    EXPECT_FALSE(runtime.required());
    // "v1.1" is accepted as the running 1.1.0, whereas the build suffix in the cases above is not.
    server.on("GET", "/api/update/check", Reply::json(200, R"({"ok":true,"currentVersion":"v1.1"})"));
    EXPECT_EQ(check(true)->state, "up_to_date");
}

TEST_F(UpdateCheck, EachRedirectIsCheckedBeforeItIsFollowed) {
    fake_update::FakeUpdateService fake;
    service->endpoints.check_url = fake.check_url();
    // Both forbidden targets below use this port, whose contacts the fake records. An empty record
    // afterwards proves that the address was refused before a connection was opened.
    const std::string plain_port = std::to_string(fake.plain_port());
    const auto failure_via = [&](Reply reply) {
        fake.answer(std::move(reply));
        auto status = check(true);
        EXPECT_TRUE(status);
        return status ? status->message : std::string();
    };
    EXPECT_EQ(failure_via(Reply::redirect(302, "https://127.0.0.1:" + plain_port + "/api/update/check")),
              "The update service returned an untrusted download host.");
    EXPECT_EQ(failure_via(Reply::redirect(302, "http://localhost:" + plain_port + "/api/update/check")),
              "The update service URL must use HTTPS.");
    // The bracket of the IPv6 address is not closed, so the target cannot be read as a URL.
    EXPECT_EQ(failure_via(Reply::redirect(302, "https://[::1")), "The update service returned an invalid URL.");
    EXPECT_TRUE(fake.plain_contacts().empty());

    // Relative hops resolve against the address they came from.
    fake.redirect_through(3, Reply::json(200, kOffered));
    auto three = check(true);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->state, "available");
    EXPECT_EQ(fake.requests().back().target, "/hop3");
    // Four more requests are the check itself and hops 1 to 3. The fourth redirect is answered
    // with an error and not followed, which is why /hop3 is again the last target.
    const auto before = fake.requests().size();
    fake.redirect_through(4, Reply::json(200, kOffered));
    auto four = check(true);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->message, "Unable to contact the update service: too many redirects");
    EXPECT_EQ(fake.requests().size(), before + 4);
    EXPECT_EQ(fake.requests().back().target, "/hop3");
}

TEST_F(UpdateCheck, OnlyTheStableChannelIsAskedAndUnreachableServicesAreReported) {
    exec("UPDATE software_update_state SET update_channel = 'beta' WHERE id = 1");
    auto beta = check(true);
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->message, "Only the stable update channel is supported by the current website database.");
    // The error status keeps the stored channel, and no request is sent for it.
    EXPECT_EQ(beta->channel, "beta");
    EXPECT_TRUE(server.requests().empty());

    exec("UPDATE software_update_state SET update_channel = 'stable' WHERE id = 1");
    // Nothing is expected to listen on port 1. The end of the message depends on the network
    // error, so just its beginning is compared.
    service->endpoints.check_url = "https://localhost:1/api/update/check";
    auto unreachable = check(true);
    ASSERT_TRUE(unreachable);
    EXPECT_TRUE(unreachable->message.starts_with("Unable to contact the update service: ")) << unreachable->message;
    // The port is still unreachable, so the HTTPS message shows that the scheme is checked before
    // contact is tried.
    service->endpoints.check_url = "http://localhost:1/api/update/check";
    EXPECT_EQ(check(true)->message, "The update service URL must use HTTPS.");
}

TEST_F(UpdateCheck, ASecondCheckWhileOneRunsIsRefusedAtOnce) {
    server.on("GET", "/api/update/check", [](const fake_http::ReceivedRequest&) {
        Reply reply = Reply::json(200, kOffered);
        // The held reply keeps the first check running for as long as the test needs.
        reply.hold = true;
        return reply;
    });
    auto first = start_check(true);
    // Waiting for the request makes sure that the first check is under way. Without it the second
    // could start ahead of it.
    ASSERT_TRUE(server.wait_for_requests(1));
    auto second = check(false);
    // The refusal is a failed result, not a stored "error" status, so the check in progress keeps
    // the stored row to itself.
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "UPDATE_CHECK_IN_PROGRESS");
    // Must come before first.get(), which would otherwise wait for a reply the server is holding
    // back.
    server.release_held();
    auto done = first.get();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->state, "available");
    // A further check succeeds, so finishing the first one has ended the "in progress" state.
    EXPECT_TRUE(check(true));
}

TEST_F(UpdateCheck, AutomaticChecksReuseADayAndNotifyOnlyOfAnUpdateNotIgnored) {
    server.on("GET", "/api/update/check", Reply::json(200, kOffered));
    ASSERT_TRUE(check(true));
    // The version must be written exactly as it was offered; a leading "v" is not accepted here,
    // unlike in the service's currentVersion.
    auto ignored = ignore_offered_version(db(), "v1.2.0");
    ASSERT_FALSE(ignored);
    EXPECT_EQ(ignored.error(), "Only the currently offered optional update can be ignored.");
    ASSERT_TRUE(ignore_offered_version(db(), "1.2.0")->ignored);

    // The clock has not moved since the manual check, so the stored status is returned, ignored
    // flag included, and the request count stays at 1.
    auto reused = check(false);
    ASSERT_TRUE(reused);
    EXPECT_TRUE(reused->ignored);
    EXPECT_EQ(server.requests().size(), 1u);
    auto cleared = clear_ignored_update(db());
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->ignored);
    EXPECT_TRUE(notifier.shown().empty());

    // Two days are beyond the reuse period, so the service is asked again. The ignored version was
    // cleared above, so this automatic check notifies.
    clock->advance(48h);
    ASSERT_TRUE(check(false));
    EXPECT_EQ(server.requests().size(), 2u);
    ASSERT_EQ(notifier.shown().size(), 1u);
    EXPECT_EQ(notifier.shown()[0].title, "QuillPoster update available");
    EXPECT_EQ(notifier.shown()[0].body, "Version 1.2.0 is ready to download.");

    // Ignoring the version again does not stop the next request, but it does suppress the
    // notification, which stays at one.
    ASSERT_TRUE(ignore_offered_version(db(), "1.2.0"));
    clock->advance(48h);
    ASSERT_TRUE(check(false));
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(notifier.shown().size(), 1u);

    // An unreadable time fails the automatic check outright. It is not treated as old, so no
    // request goes out.
    exec("UPDATE software_update_state SET last_update_check_at = 'yesterday' WHERE id = 1");
    auto bad_time = check(false);
    ASSERT_FALSE(bad_time);
    EXPECT_EQ(bad_time.error(), "The stored software update timestamp is invalid.");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(UpdateCheck, OnlyTheUpdateCheckSetsOrClearsTheMandatoryFlag) {
    auto required = UpdateStatus::initial("stable", std::nullopt);
    required.state = "available";
    required.latest_version = "1.1.0";
    required.update_available = true;
    required.mandatory = true;
    // One minute before the fixture's clock, so an automatic check reuses this status.
    required.last_checked_at = "2024-12-31T23:59:00+00:00";
    store_checked("2024-12-31T23:59:00+00:00", required);

    auto reused = check(false);
    ASSERT_TRUE(reused);
    EXPECT_TRUE(reused->mandatory);
    // The stored status alone sets the flag: it was not set in this test, and the service is not
    // asked.
    EXPECT_TRUE(runtime.required());
    EXPECT_TRUE(server.requests().empty());
    ASSERT_EQ(notifier.shown().size(), 0u);

    // An error reply says nothing about the update, so the flag stays; the successful answer below
    // clears it.
    server.on("GET", "/api/update/check", Reply::json(503, "{}"));
    EXPECT_EQ(check(true)->state, "error");
    EXPECT_TRUE(runtime.required());
    server.on("GET", "/api/update/check", Reply::json(200, R"({"ok":true,"available":false})"));
    EXPECT_EQ(check(true)->state, "up_to_date");
    EXPECT_FALSE(runtime.required());

    // A reused stored status sets the flag whatever its state.
    auto failed = UpdateStatus::failure("stable", "2025-01-01T00:00:00+00:00", "UPDATE_CHECK_FAILED", "x");
    // failure() is given no mandatory value, so it is set by hand to get an "error" status that
    // still carries it.
    failed.mandatory = true;
    store_checked("2025-01-01T00:00:00+00:00", failed);
    ASSERT_TRUE(check(false));
    EXPECT_TRUE(runtime.required());
}

TEST_F(UpdateCheck, TheDownloadPageIsOpenedOnlyOnTheOfficialHost) {
    server.on("GET", "/api/update/check", Reply::json(200, kOffered));
    // No check has stored a page yet, so the general download page is opened. After the check it
    // is the page from the offer.
    ASSERT_TRUE(open_update_download(db(), opener));
    ASSERT_TRUE(check(true));
    ASSERT_TRUE(open_update_download(db(), opener));
    auto stored = *read_status(db());
    // Another host, the right host without HTTPS, and a scheme that is no web address. They are
    // written straight into the store, because a check refuses a foreign download host before it
    // is stored.
    for (const char* foreign : {"https://evil.example/x", "http://quillpost.app/download/x", "javascript:alert(1)"}) {
        stored.download_page_url = foreign;
        store_checked("2025-01-01T00:00:00+00:00", stored);
        // A page that fails the host check does not make the call fail; the general download page
        // is opened instead, as the last three entries below show.
        ASSERT_TRUE(open_update_download(db(), opener));
    }
    EXPECT_EQ(opener.opened(),
              (std::vector<std::string>{"https://quillpost.app/download", "https://quillpost.app/download/linux",
                                        "https://quillpost.app/download", "https://quillpost.app/download",
                                        "https://quillpost.app/download"}));
}

}  // namespace
}  // namespace qp::update
