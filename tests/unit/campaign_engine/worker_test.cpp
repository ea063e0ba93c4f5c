// The worker, delivery and recovery on a real store, simulated time and a plain fake sender.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/audit_log.hpp"
#include "support/diagnostic_log.hpp"
#include "support/update_gate.hpp"
#include "unit/campaign_engine/engine_fixture.hpp"

namespace qp::campaigns::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using qp::test::kUpdateRequired;

// Runs campaigns through the engine's service and compares what is left in the database, the logs
// and the fake sender's list of sent parts with what is expected. Control goes from
// service().start, which sets a worker going, to drive or finish, which keep things moving until a
// condition holds or the run is over. The fake's script settles the outcome of a part: nullopt
// lets it through, a string is the error. A test that must act in the middle of a delivery holds
// the sender before the start, waits with wait_held, acts and then releases it. Two tests go round
// the worker and call deliver themselves with a loaded campaign and a hand-built recipient.
TEST_F(EngineTest, ThreeRecipientsRunToCompletedWithTheirLogsAndNotices) {
    // The two numbers are the least and the greatest delay in seconds, so 1 and 1 leave nothing to
    // chance and each wait lasts exactly one second.
    const auto id = campaign("Hello {{first_name}}", {"ann", "bob", "cy"}, 1, 1);
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(status(id), "completed");
    EXPECT_EQ(recipients(id), "sent sent sent");
    // ElementsAre fixes the order and the number of rows, so a row that is logged twice or too
    // early fails here as well.
    EXPECT_THAT(logs(id), ElementsAre("info|queued|Campaign queued", "info|started|Campaign delivery started",
                                      "info|recipient_sent|Sent to ann", "info|recipient_sent|Sent to bob",
                                      "info|recipient_sent|Sent to cy",
                                      "info|completed|Campaign finished with status completed"));
    EXPECT_EQ(text("SELECT detail FROM audit_log WHERE event_type = 'campaign_completed'"),
              fmt::format("{{\"campaignId\":{},\"status\":\"completed\"}}", id));
    EXPECT_THAT(notification_titles(), ElementsAre("Campaign started", "Campaign completed"));
    const auto sent = telegram_.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].chat, "chat:ann");
    // The first name on record is Fann while the identifier is ann, so this text shows that the
    // placeholder was filled from the recipient's data.
    EXPECT_EQ(sent[0].content["text"], "Hello Fann");
    auto [stored, recount] = counters(id);
    EXPECT_EQ(stored, recount);
    // Two one-second waits, one event for each of their seconds, among the others.
    int waiting_events = 0;
    for (const auto& event : events_.events()) {
        if (event.payload["campaign"]["status"] == "waiting" && event.payload["campaign"]["currentDelaySeconds"] == 1) {
            ++waiting_events;
        }
    }
    // At least two, not exactly two: any further event sent during a wait carries the same status
    // and delay and is counted too.
    EXPECT_GE(waiting_events, 2);
}

TEST_F(EngineTest, EachChatLookupGoesOutWhileItsClaimIsCommittedAndEachSendAfter) {
    const auto id = campaign("Hello", {"ann", "bob", "cy"});
    // What another connection sees of the recipient at each step: the lookup starts inside the claim's
    // transaction, so the claim is not visible yet; the send comes after the claim is committed.
    std::vector<std::string> at_lookup;
    std::vector<std::string> at_send;
    // Called from inside the fake's callbacks, so the status is read at that very step of the
    // delivery and not after the run.
    const auto seen = [&](const std::string& name) {
        return name + ":" + text(fmt::format("SELECT status FROM campaign_recipients WHERE campaign_id = {} AND "
                                             "recipient_identifier = '{}'",
                                             id, name));
    };
    telegram_.on_lookup_start = [&](const std::string& name) { at_lookup.push_back(seen(name)); };
    telegram_.script = [&](const SentPart& part) -> std::optional<std::string> {
        // The fake names a chat by putting "chat:" before the identifier, so cutting those five
        // characters turns chat:ann back into ann.
        at_send.push_back(seen(part.chat.substr(std::string("chat:").size())));
        return std::nullopt;
    };
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(recipients(id), "sent sent sent");
    EXPECT_THAT(at_lookup, ElementsAre("ann:pending", "bob:pending", "cy:pending"));
    EXPECT_THAT(at_send, ElementsAre("ann:processing", "bob:processing", "cy:processing"));
    // The lookup started with the claim is the one the delivery uses: one per recipient.
    EXPECT_EQ(telegram_.resolutions.load(), 3);
}

// The delay is random, so the test first checks its bounds and then measures the estimate against
// the value that was actually drawn.
TEST_F(EngineTest, DelayIsDrawnWithinBoundsAndEstimatesTheRest) {
    const auto id = campaign("Hi", {"a1", "a2", "a3", "a4"}, 5, 8);
    // Holding the first send until the worker is known to be in it gives drive a fixed starting
    // point, with the whole first wait still ahead.
    telegram_.hold(true);
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(telegram_.wait_held());
    telegram_.hold(false);
    // The one-millisecond step keeps the simulated clock close to its start, so the estimate can
    // be measured from midnight below.
    ASSERT_TRUE(drive([&] { return status(id) == "waiting"; }, std::chrono::milliseconds(1)));
    const auto delay = std::stoll(column(id, "current_delay_seconds"));
    EXPECT_GE(delay, 5);
    EXPECT_LE(delay, 8);
    // The manual clock starts at 2025-01-01 00:00:00; three recipients remain.
    const auto expected = number(fmt::format(
        "SELECT strftime('%s', estimated_finish_at) - strftime('%s', '2025-01-01 00:00:00') FROM campaigns WHERE id = {}",
        id));
    // The estimate is the drawn delay times the recipients left: a delay of 6 must give 18
    // seconds. The tolerance of 1 covers the fractions lost because the times are compared in
    // whole seconds.
    EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(3 * delay), 1.0);
    // Cancelling spares the test the other waits, and finish then sees the worker out before the
    // fixture goes away.
    ASSERT_TRUE(service().cancel(id));
    ASSERT_TRUE(finish(id));
}

TEST_F(EngineTest, FloodWaitRetriesTheSameRecipientAndOtherTextsFail) {
    const auto id = campaign("Hi", {"ann", "bob", "cy", "dee", "eve"}, 0, 0);
    int calls = 0;
    // The counter runs over all recipients, which works for ann because she is first in line:
    // calls 1 and 2 are hers and are refused, and call 3 goes through.
    telegram_.script = [&](const SentPart& part) -> std::optional<std::string> {
        ++calls;
        if (part.chat == "chat:ann" && calls <= 2) return "CONTACT_SYNC_RATE_LIMITED:30";
        // Three near misses of the flood-wait form: no number after the colon, no prefix, and a
        // negative number. Each must fail its recipient at once instead of starting a wait.
        if (part.chat == "chat:bob") return "CONTACT_SYNC_RATE_LIMITED:";
        if (part.chat == "chat:cy") return "RATE_LIMITED";
        if (part.chat == "chat:dee") return "CONTACT_SYNC_RATE_LIMITED:-5";
        return std::nullopt;
    };
    ASSERT_TRUE(service().start(id));
    // The number after the colon becomes the campaign's current delay unchanged, which is what
    // marks the first flood wait here.
    ASSERT_TRUE(drive([&] { return column(id, "current_delay_seconds") == "30"; }, std::chrono::milliseconds(1)));
    EXPECT_EQ(status(id), "rate_limited");
    // Only the refused recipient changes status during the wait. The others stay pending, because
    // the worker does not move on to bob until ann is settled.
    EXPECT_EQ(recipients(id), "rate_limited pending pending pending pending");
    ASSERT_TRUE(finish(id));
    // The query yields a row for each recipient, and the order by id puts ann's first, which is
    // the one compared: two refusals, two retries.
    EXPECT_EQ(number(fmt::format("SELECT retry_count FROM campaign_recipients WHERE campaign_id = {} ORDER BY id", id)), 2);
    EXPECT_EQ(recipients(id), "sent failed failed failed sent");
    // Two sent and three failed is a mixed result, which has a final status of its own beside
    // completed and failed.
    EXPECT_EQ(status(id), "partially_completed");
    const auto all = logs(id);
    EXPECT_EQ(std::count(all.begin(), all.end(), "warning|flood_wait|Telegram requested an exact 30-second wait"), 2);
    auto [stored, recount] = counters(id);
    EXPECT_EQ(stored, recount);
}

// A delivery is a row of parts, the text first and then each file. A flood wait in the middle has
// to resume at the refused part, or ann would get the text twice.
TEST_F(EngineTest, FloodWaitOnTheAttachmentResendsOnlyTheAttachment) {
    const auto file = attachment_file("a.png");
    const auto id = campaign("Hi {{first_name}}", {"ann"}, 0, 0,
                             R"([{"path":")" + file + R"(","name":"a.png","caption":"for {{username}}","mediaType":"png"}])");
    // The flag refuses the first try of the file only, so the second try after the two-second wait
    // can succeed.
    bool flooded = false;
    telegram_.script = [&](const SentPart& part) -> std::optional<std::string> {
        if (part.kind != "text" && !flooded) {
            flooded = true;
            return "CONTACT_SYNC_RATE_LIMITED:2";
        }
        return std::nullopt;
    };
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(finish(id));
    const auto sent = telegram_.sent();
    // A refused part does not show up in sent(), so two entries mean that the text and the file
    // each went out once.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, "text");
    // For a file the fake records the path as the kind and the caption as the content. The caption
    // has its placeholders filled just like the text.
    EXPECT_EQ(sent[1].kind, file);
    EXPECT_EQ(sent[1].content, "for ann");
    EXPECT_EQ(status(id), "completed");
}

// The pause arrives while ann's message is already on its way. That send is finished and recorded,
// and the pause takes effect before bob.
TEST_F(EngineTest, PauseDuringAHeldDeliveryStaysResumable) {
    const auto id = campaign("Hi", {"ann", "bob"}, 3, 3);
    telegram_.hold(true);
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(telegram_.wait_held());
    ASSERT_TRUE(service().pause(id));
    telegram_.hold(false);
    ASSERT_TRUE(drive([&] { return recipients(id) == "sent pending"; }, std::chrono::milliseconds(1)));
    // Recording the finished send must leave the status alone. Moving on to waiting or running at
    // that point would undo the pause.
    EXPECT_EQ(status(id), "paused");
    auto resumed = service().resume(id);
    ASSERT_TRUE(resumed) << resumed.error();
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(status(id), "completed");
    // Two sends in all: the resume goes on with bob and does not repeat ann, whose send ended
    // after the pause.
    EXPECT_EQ(telegram_.sent().size(), 2u);
}

TEST_F(EngineTest, CancelDuringADeliveryKeepsThatSendAndWritesNoCompletion) {
    const auto id = campaign("Hi", {"ann", "bob", "cy"}, 0, 0);
    telegram_.hold(true);
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(telegram_.wait_held());
    ASSERT_TRUE(service().cancel(id));
    telegram_.hold(false);
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(status(id), "cancelled");
    // The message in flight cannot be called back, so ann counts as sent, while the two recipients
    // not yet begun become skipped.
    EXPECT_EQ(recipients(id), "sent skipped skipped");
    // Rows read level|event|message, so the bars on both sides match the event column and not a
    // message that happens to contain the word.
    for (const auto& row : logs(id)) EXPECT_THAT(row, ::testing::Not(HasSubstr("|completed|")));
    auto [stored, recount] = counters(id);
    EXPECT_EQ(stored, recount);
}

TEST_F(EngineTest, CancelInATwentySecondWaitStopsWithinASecond) {
    const auto id = campaign("Hi", {"ann", "bob"}, 20, 20);
    ASSERT_TRUE(service().start(id));
    // A current delay of 20 shows that the first wait has begun, so the cancel lands inside it and
    // not before it.
    ASSERT_TRUE(drive([&] { return column(id, "current_delay_seconds") == "20"; }, std::chrono::milliseconds(1)));
    const auto before = clock_->steady_now();
    ASSERT_TRUE(service().cancel(id));
    ASSERT_TRUE(finish(id));
    // Measured on the simulated clock, so the speed of the machine plays no part. Nearly 20
    // seconds are still to run, which means the worker has to notice the cancel during the wait
    // and not at its end.
    EXPECT_LE(clock_->steady_now() - before, std::chrono::seconds(1));
    EXPECT_EQ(recipients(id), "sent skipped");
}

TEST_F(EngineTest, DeliveryRulesAsATable) {
    // Variants: the blank ones do not count; recipient id mod the usable ones picks.
    const auto id = campaign("Main {{first_name}}", {"ann"}, 0, 0);
    exec(fmt::format(R"(UPDATE campaigns SET message_variants = '["", "A", "  ", "B"]' WHERE id = {})", id));
    auto loaded = get_campaign(*database_, id);
    ASSERT_TRUE(loaded);
    PendingRecipient recipient;
    // The usable variants are A and B, and 7 mod 2 is 1, which picks B.
    recipient.id = 7;
    recipient.recipient_identifier = "ann";
    recipient.recipient_type = "username";
    auto result = service().deliver(*loaded, recipient);
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_EQ(telegram_.sent().back().content["text"], "B");

    // Without variants the main message is used. The data below has no first_name, and a
    // placeholder without a value stays in the text as written.
    loaded->message_variants.clear();
    recipient.recipient_data = Json{{"last_name", "Lee"}};
    result = service().deliver(*loaded, recipient);
    EXPECT_EQ(telegram_.sent().back().content["text"], "Main {{first_name}}");

    // Phone recipients are refused without a request; a stored chat id needs no resolution.
    recipient.recipient_type = "phone";
    // Taken before both the phone and the group delivery, so the comparison further down covers
    // the two together.
    const auto resolutions = telegram_.resolutions.load();
    result = service().deliver(*loaded, recipient);
    EXPECT_EQ(result.error, std::optional<std::string>(kNoTelegramAddress));
    recipient.recipient_type = "group";
    recipient.telegram_chat_id = "-100500";
    result = service().deliver(*loaded, recipient);
    EXPECT_EQ(telegram_.sent().back().chat, "-100500");
    EXPECT_EQ(telegram_.resolutions.load(), resolutions);

    // A text blank once filled: nothing to send is a failure without attachments, skipped with them.
    loaded->message = "{{first_name}}";
    // The name is present but holds one space, so the filled text is blank. This differs from a
    // missing name, which would leave the placeholder standing.
    recipient.recipient_data = Json{{"first_name", " "}};
    const auto before = telegram_.sent().size();
    result = service().deliver(*loaded, recipient);
    EXPECT_EQ(result.error, std::optional<std::string>(kMessageEmpty));
    EXPECT_EQ(telegram_.sent().size(), before);

    const auto first = attachment_file("1.png");
    const auto second = attachment_file("2.pdf");
    // The fields are path, name, caption and media type.
    loaded->attachments = {{first, "1", "", "png"}, {second, "2", "", "pdf"}};
    telegram_.script = [&](const SentPart& part) -> std::optional<std::string> {
        if (part.kind == second) return "FILE_TOO_BIG";
        return std::nullopt;
    };
    result = service().deliver(*loaded, recipient);
    EXPECT_EQ(result.error, std::optional<std::string>("FILE_TOO_BIG"));
    // Parts are numbered with the text as 0, so the files are 1 and 2. The blank text is passed
    // over, part 1 goes out and part 2 is refused, which leaves 2 as the part to start from next
    // time.
    EXPECT_EQ(result.next_part, 2u);
    EXPECT_EQ(telegram_.sent().back().kind, first);
    telegram_.script = nullptr;
    // Starting at part 2 sends the second file alone. The 3 that comes back is one past the last
    // part, so nothing remains.
    result = service().deliver(*loaded, recipient, 2);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.next_part, 3u);
    EXPECT_EQ(telegram_.sent().back().kind, second);
}

TEST_F(EngineTest, ValuesStayPlainTextInsideTheOperatorsFormatting) {
    const auto id = campaign("**Hi {{first_name}}**, see [our shop](https://example.com/?r={{username}})", {"ann_lee"});
    auto loaded = get_campaign(*database_, id);
    ASSERT_TRUE(loaded);
    PendingRecipient recipient;
    recipient.id = 1;
    recipient.recipient_identifier = "ann_lee";
    recipient.recipient_type = "username";
    // The first name is itself written as link markup. It must arrive as the characters it
    // consists of and must not turn into a link.
    recipient.recipient_data = Json{{"first_name", "[Win](https://evil.example)"}, {"username", "ann_lee"}};
    auto result = service().deliver(*loaded, recipient);
    ASSERT_FALSE(result.error);
    const auto content = telegram_.sent().back().content;
    EXPECT_EQ(content["text"], "Hi [Win](https://evil.example), see our shop");
    ASSERT_EQ(content["entities"].size(), 2u);
    EXPECT_EQ(content["entities"][0]["type"]["@type"], "textEntityTypeBold");
    EXPECT_EQ(content["entities"][0]["offset"], 0);
    // Entity positions follow the filled text. "Hi " is 3 characters and the name 27, so the bold
    // run is 30 long, where the unfilled template had 3 + 14 = 17.
    EXPECT_EQ(content["entities"][0]["length"], 30);
    EXPECT_EQ(content["entities"][1]["type"]["@type"], "textEntityTypeTextUrl");
    // The bold run ends at 30 and ", see " takes 6 more, so the link starts at 36.
    EXPECT_EQ(content["entities"][1]["offset"], 36);
    EXPECT_EQ(content["entities"][1]["length"], 8);
    // A placeholder inside a link's target is filled as well, although the target is not part of
    // the visible text.
    EXPECT_EQ(content["entities"][1]["type"]["url"], "https://example.com/?r=ann_lee");

    // Markup that cannot be read goes out as plain text, filled once.
    telegram_.parse_fails = true;
    result = service().deliver(*loaded, recipient);
    EXPECT_EQ(telegram_.sent().back().content["entities"].size(), 0u);
    EXPECT_THAT(telegram_.sent().back().content["text"].get<std::string>(), HasSubstr("**Hi [Win]"));
}

TEST_F(EngineTest, BlankTextFailsTheRecipientRatherThanCountingItSent) {
    const auto id = campaign("{{nickname}}", {"ann"});
    // The doubled braces are fmt's escape for single ones. The nickname is stored as an empty
    // string, so the placeholder is replaced by nothing and the whole message is empty.
    exec(fmt::format("UPDATE campaign_recipients SET recipient_data = '{{\"nickname\":\"\"}}' WHERE campaign_id = {}", id));
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(recipients(id), "failed");
    EXPECT_EQ(text(fmt::format("SELECT error_message FROM campaign_recipients WHERE campaign_id = {}", id)),
              "CAMPAIGN_MESSAGE_EMPTY");
    // With no recipient sent at all, the campaign ends as failed and not as partially completed.
    EXPECT_EQ(status(id), "failed");
}

// The file is looked at again as the message goes out: one swapped for a link into the data folder after
// the campaign was saved fails that delivery, and neither the text nor any file goes in its place.
TEST_F(EngineTest, AnAttachmentSwappedForALinkIntoTheDataFolderFailsTheDelivery) {
    const auto file = attachment_file("a.pdf");
    const auto id = campaign("Hi", {"ann"}, 0, 0,
                             R"([{"path":")" + file + R"(","name":"a.pdf","caption":"","mediaType":"pdf"}])");
    // The campaign row keeps the same path. Only what the path leads to changes, so a check made
    // when the campaign was saved cannot notice it.
    std::filesystem::remove(file);
    std::filesystem::create_symlink(root_.path() / "data" / "quillpost.sqlite3", file);
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(finish(id));
    // The text comes before the file in a delivery, so an empty list shows that the attachments
    // are looked at before the first part goes out.
    EXPECT_TRUE(telegram_.sent().empty());
    EXPECT_EQ(recipients(id), "failed");
    EXPECT_EQ(text(fmt::format("SELECT error_message FROM campaign_recipients WHERE campaign_id = {}", id)),
              "CAMPAIGN_ATTACHMENT_UNAVAILABLE: the file is inside the application's data folder");
}

TEST_F(EngineTest, TheMandatoryUpdatePausesWithoutFailingAnyone) {
    const auto id = campaign("Hi", {"ann", "bob", "cy"}, 0, 0);
    // As the Telegram runtime does: every delivery is refused while the update is required.
    telegram_.script = [&](const SentPart&) -> std::optional<std::string> {
        if (update_.required()) return std::string(kUpdateRequired);
        return std::nullopt;
    };
    // The hold lets the update become required while the first recipient is already claimed, which
    // is the case where someone could wrongly end up failed.
    telegram_.hold(true);
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(telegram_.wait_held());
    update_.set_required(true);
    telegram_.hold(false);
    ASSERT_TRUE(drive([&] { return status(id) == "paused"; }, std::chrono::milliseconds(1)));
    // The claimed recipient goes back to pending, so the later resume picks up all three.
    EXPECT_EQ(recipients(id), "pending pending pending");
    EXPECT_THAT(logs(id), ::testing::Contains(std::string("warning|paused|") + kUpdateRequired));
    // Being paused is not enough to resume: the request is refused for as long as the update is
    // required.
    EXPECT_FALSE(service().resume(id));
    update_.set_required(false);
    ASSERT_TRUE(service().resume(id));
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(status(id), "completed");
    EXPECT_EQ(telegram_.sent().size(), 3u);
}

TEST_F(EngineTest, EngineErrorsAndDeletedCampaigns) {
    const auto id = campaign("Hi", {"ann", "bob"}, 30, 30);
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(drive([&] { return status(id) == "waiting"; }, std::chrono::milliseconds(1)));
    // The row disappears while the worker sits in its 30-second wait. On waking it has to take the
    // missing campaign as the end of its work, or finish would not succeed.
    exec(fmt::format("DELETE FROM campaigns WHERE id = {}", id));
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(number("SELECT COUNT(*) FROM campaigns"), 0);
}

// An engine error met by a busy database: each write is tried again through the busy time-out, what
// still fails is logged with the campaign's id, and the worker stays until the failed status holds.
TEST_F(EngineTest, AnEngineErrorOnABusyDatabaseIsLoggedAndNeverLeavesTheCampaignSendingAlone) {
    const auto id = campaign("Hi", {"ann"}, 0, 0);
    // This is the engine error itself: the claim is refused with a message that does not speak of
    // a lock. The triggers after it block the ways of recording that error.
    exec("CREATE TRIGGER refuse_claim BEFORE UPDATE OF status ON campaign_recipients WHEN NEW.status = 'processing' "
         "BEGIN SELECT RAISE(ABORT, 'claim refused'); END");
    // SQLite's answer to a held lock, given at once, so that no real busy time-out is waited out here.
    exec("CREATE TRIGGER busy_log BEFORE INSERT ON campaign_logs WHEN NEW.event = 'engine_error' "
         "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
    // Keeps the campaign from reaching failed until the trigger is dropped further down, so the
    // worker's persistence can be observed in between.
    exec("CREATE TRIGGER busy_status BEFORE UPDATE OF status ON campaigns WHEN NEW.status = 'failed' "
         "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
    exec("CREATE TRIGGER busy_audit BEFORE INSERT ON audit_log WHEN NEW.event_type = 'campaign_failed' "
         "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
    ASSERT_TRUE(service().start(id));
    const auto unrecorded = [&] { return qp::test::log_lines(shell_.data_directory, "campaign_failure_unrecorded"); };
    ASSERT_TRUE(drive([&] { return unrecorded().size() >= 2; }));
    const auto named = "[ERROR] campaign_failure_unrecorded: Campaign " + std::to_string(id) + ": ";
    // The order of the lines is the order of the attempts: first the log row, then the status.
    EXPECT_THAT(unrecorded()[0], HasSubstr(named + "the engine error's log row could not be written: "));
    EXPECT_THAT(unrecorded()[1], HasSubstr(named + "the failed status could not be written: "));
    EXPECT_THAT(unrecorded()[1], HasSubstr("database is locked"));
    // Still marked as sending, and still with its worker, which goes on trying.
    EXPECT_EQ(status(id), "running");
    EXPECT_TRUE(service().worker_running(id));

    // Only the status write is freed. The audit trigger stays, which is why a third line appears
    // after the campaign has failed.
    exec("DROP TRIGGER busy_status");
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(status(id), "failed");
    const auto lines = unrecorded();
    // Three lines, one for each kind of write: the repeated tries at the failed status do not add
    // a line each.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[2], HasSubstr(named + "the campaign_failed audit row could not be written: "));
    const auto errors = qp::test::log_lines(shell_.data_directory, "campaign_engine_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("[ERROR] campaign_engine_error: Campaign " + std::to_string(id) + ": "));
    EXPECT_THAT(errors[0], HasSubstr("claim refused"));
}

TEST_F(EngineTest, OneWorkerPerCampaignAndAFailedThreadLeavesNoTrace) {
    const auto id = campaign("Hi", {"ann"}, 0, 0);
    telegram_.hold(true);
    ASSERT_TRUE(service().start(id));
    ASSERT_TRUE(telegram_.wait_held());
    // With a worker already running, a second spawn succeeds without starting another one. The
    // single send below confirms it, since two workers could both have delivered to ann.
    EXPECT_TRUE(service().spawn_worker(id));
    telegram_.hold(false);
    ASSERT_TRUE(finish(id));
    EXPECT_EQ(telegram_.sent().size(), 1u);

    EngineOptions options;
    // Throws what std::thread throws when the system cannot give it another thread.
    options.start_thread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto failing = make_service(options);
    ASSERT_TRUE(failing);
    auto spawned = failing->spawn_worker(id);
    ASSERT_FALSE(spawned);
    EXPECT_THAT(spawned.error(), HasSubstr("Unable to start campaign worker: "));
    // A leftover entry would do lasting harm: as seen above, a campaign that counts as having a
    // worker gets no new one.
    EXPECT_FALSE(failing->worker_running(id));
}

// Random pause, resume, cancel and flood waits never send a part twice, and statuses and counters agree.
TEST_F(EngineTest, SeededRunsNeverSendAPartTwice) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        SeededRandom random(seed);
        std::vector<std::string> names;
        // The seed is part of the name, as in s3u2 for the second recipient of seed 3, so chats
        // from different runs cannot be mistaken for each other.
        for (int k = 1; k <= 5; ++k) names.push_back(fmt::format("s{}u{}", seed, k));
        const auto id = campaign("Hi {{username}}", names, 0, 1,
                                 R"([{"path":")" + attachment_file("a.png") + R"(","name":"a","caption":"c","mediaType":"png"}])");
        telegram_.script = [&random](const SentPart&) -> std::optional<std::string> {
            if (random.uniform(0, 4) == 0) return "CONTACT_SYNC_RATE_LIMITED:1";
            return std::nullopt;
        };
        ASSERT_TRUE(service().start(id));
        bool cancelled = false;
        ASSERT_TRUE(drive([&] {
            // Without a worker the run is either over or paused. A paused one is resumed so that
            // it can go on, and a refused resume ends the run, as nothing else would move it.
            if (!service().worker_running(id)) {
                if (status(id) != "paused") return true;
                if (!service().resume(id)) return true;
            }
            // Most draws do nothing, which lets the campaign make progress between interruptions.
            // A pause or resume that does not suit the current state may be refused, so its result
            // is dropped.
            switch (random.uniform(0, 40)) {
                case 0: (void)service().pause(id); break;
                case 1: (void)service().resume(id); break;
                case 2:
                    // The flag is set only when the cancel succeeds, so a refused one can be drawn
                    // again, while a successful one is not repeated.
                    if (!cancelled) cancelled = static_cast<bool>(service().cancel(id));
                    break;
                default: break;
            }
            return false;
        })) << "seed " << seed;
        // Both are passing statuses. A recipient still in one after the run would be neither
        // delivered nor given up.
        EXPECT_EQ(number(fmt::format("SELECT COUNT(*) FROM campaign_recipients WHERE campaign_id = {} "
                                     "AND status IN ('processing', 'rate_limited')",
                                     id)),
                  0)
            << "seed " << seed;
        auto [stored, recount] = counters(id);
        EXPECT_EQ(stored, recount) << "seed " << seed;
        // The script refers to this round's random, which goes out of scope with the loop body, so
        // it has to be taken out first.
        telegram_.script = nullptr;
    }
    // Chats are unique per run, so across all runs each (chat, part) went out at most once.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& part : telegram_.sent()) {
        // insert reports false for a pair already in the set, so a part sent twice fails with its
        // chat and kind named.
        EXPECT_TRUE(seen.insert({part.chat, part.kind}).second) << part.chat << " " << part.kind;
    }
}

}  // namespace
}  // namespace qp::campaigns::test
