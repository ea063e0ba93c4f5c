// The campaign engine on a real store with a plain in-process Telegram fake, recording desktop fakes
// and a manual clock: tests move simulated time and read what the worker wrote.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "campaigns/campaign_service.hpp"
#include "campaigns/campaign_store.hpp"
#include "common/manual_clock.hpp"
#include "common/random.hpp"
#include "desktop/desktop.hpp"
#include "desktop/tray_images.hpp"
#include "platform/recording_desktop.hpp"
#include "support/store_template.hpp"
#include "support/temp_dir.hpp"
#include "unit/campaigns/campaign_rows.hpp"

namespace qp::campaigns::test {

// One message the fake reports as sent.
struct SentPart {
    // The id that resolve_campaign_chat answered, such as "chat:anna" for the username "anna".
    std::string chat;
    std::string kind;  // "text" or the attachment's path
    Json content;      // the formattedText, or the caption
};

// The Telegram doors the engine uses. Every send can be answered by a script (an error text) and held
// until released, as a slow confirmation would be.
class FakeTelegram final : public telegram::MessageSender,
                           public telegram::CampaignTextSender,
                           public telegram::RecipientResolver {
public:
    // Answers an error for a send, or nothing to let it succeed.
    std::function<std::optional<std::string>(const SentPart&)> script;
    // Answers an error for parsing, or nothing to parse "**bold**" and "[text](url)" as TDLib would.
    bool parse_fails = false;
    // Counts the attempts to resolve a chat, those answered with an error included.
    std::atomic<int> resolutions{0};
    // Called on the engine's thread as each chat lookup starts, with the recipient it is for.
    std::function<void(const std::string&)> on_lookup_start;

    // Fails on purpose: filled texts must come through send_campaign_formatted with their entities
    // already made, so a call here turns up as a failed recipient.
    Result<std::string> send_campaign_text(std::int64_t, const std::string&, const std::string&) const override {
        return fail("the engine must not let Telegram parse a filled text");
    }
    // Shares send() with the formatted texts, so scripts, holding and the record of sends work
    // alike for both; the path takes the place of "text" as the kind.
    Result<std::string> send_campaign_attachment(std::int64_t, const std::string& chat_id, const std::string& path,
                                                 const std::string& caption, const std::string&) const override {
        return send({chat_id, path, caption});
    }
    Status cancel_message(std::int64_t, const std::string&, const std::string&) const override { return ok(); }
    Result<Json> parse_campaign_markdown(std::int64_t, const std::string& text) const override;
    Result<std::string> send_campaign_formatted(std::int64_t, const std::string& chat_id,
                                                const Json& formatted) const override {
        return send({chat_id, "text", formatted});
    }
    Result<username_validation::UsernameResolution> resolve_username(std::int64_t, const std::string&) const override {
        return fail("not used");
    }
    Result<std::string> resolve_campaign_chat(std::int64_t, const std::string& type,
                                              const std::string& value) const override {
        // The interface makes this method const and the counter is not mutable, hence the cast. It
        // counts before the checks below can refuse.
        ++const_cast<FakeTelegram*>(this)->resolutions;
        if (type != "username" && type != "user_id") return fail("CAMPAIGN_RECIPIENT_UNSUPPORTED");
        // A test gets an unknown recipient by choosing a name that begins with "missing".
        if (value.starts_with("missing")) return fail("USERNAME_NOT_OCCUPIED");
        return "chat:" + value;
    }
    ChatLookup start_campaign_chat_lookup(std::int64_t account_id, const std::string& type,
                                          const std::string& value) const override {
        // The hook runs before the lookup itself, so a test can change something between the
        // choice of a recipient and its resolution.
        if (on_lookup_start) on_lookup_start(value);
        return RecipientResolver::start_campaign_chat_lookup(account_id, type, value);
    }

    // Holds every send until release() (or until hold(false)).
    void hold(bool on) {
        // The notify is what lets waiting sends look at the flag again; without it hold(false)
        // would leave them asleep.
        std::lock_guard lock(mutex_);
        holding_ = on;
        changed_.notify_all();
    }
    // Waits in real time until a send is held.
    bool wait_held() const {
        // A send that is not held raises and lowers held_ without giving up the mutex, so a count
        // above zero seen here means a send is really waiting. Answers false after 30 seconds.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ > 0; });
    }
    std::vector<SentPart> sent() const {
        // Answers a copy, so the caller can walk the list while the worker goes on sending.
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    // One send from start to end: report itself as held, wait for the release, ask the script,
    // then record the message. The script is asked after the release, so what it answers reflects
    // that moment. It runs with the mutex held, and since the mutex is not recursive, a script
    // that called sent(), hold() or wait_held() would block.
    Result<std::string> send(SentPart part) const {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holding_; });
        --held_;
        if (script) {
            // A refused send returns before it is recorded, so sent() lists successes alone.
            if (auto error = script(part)) return fail(*error);
        }
        sent_.push_back(std::move(part));
        // The message is already in the list, so the first id is "1001".
        return std::to_string(1000 + sent_.size());
    }
    // Mutable because the sending interface is const while each send still has to lock, count and
    // record.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<SentPart> sent_;
    mutable int held_ = 0;
    bool holding_ = false;
};

// Enough of TDLib's Markdown reading for the tests (ASCII texts): "**bold**" and "[text](url)".
inline Result<Json> FakeTelegram::parse_campaign_markdown(std::int64_t, const std::string& text) const {
    // Copies the text to `out` without its marks and notes entities by their place in `out`, not
    // in the source. "a **b** [c](u)" becomes "a b c" with a bold entity at offset 2, length 1,
    // and a link at offset 4, length 1. Offsets are byte counts, which equal TDLib's UTF-16 units
    // for ASCII alone.
    if (parse_fails) return fail("Can't parse entities");
    std::string out;
    Json entities = Json::array();
    std::size_t i = 0;
    std::size_t bold = std::string::npos;  // where an open "**" began in out
    while (i < text.size()) {
        if (text.compare(i, 2, "**") == 0) {
            if (bold != std::string::npos) {
                // Entities are added when they close, so a link inside bold text comes before the
                // bold entity around it.
                entities.push_back({{"@type", "textEntity"}, {"offset", bold}, {"length", out.size() - bold},
                                    {"type", {{"@type", "textEntityTypeBold"}}}});
                bold = std::string::npos;
            } else {
                bold = out.size();
            }
            i += 2;
            continue;
        }
        if (text[i] == '[') {
            // A "[" with no "](" and ")" after it is no link and is copied below like any other
            // character.
            const auto close = text.find("](", i);
            const auto end = close == std::string::npos ? std::string::npos : text.find(')', close);
            if (end != std::string::npos) {
                // In "[c](u)" with i at 0, close is 2 and end is 5: the label is the one character
                // at 1 and the address the one character at 4. The label is taken as it stands, so
                // "**" inside it is not read as bold.
                const auto label = text.substr(i + 1, close - i - 1);
                entities.push_back({{"@type", "textEntity"}, {"offset", out.size()}, {"length", label.size()},
                                    {"type", {{"@type", "textEntityTypeTextUrl"}, {"url", text.substr(close + 2, end - close - 2)}}}});
                out += label;
                i = end + 1;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return Json{{"@type", "formattedText"}, {"text", out}, {"entities", entities}};
}

// A test inserts rows with campaign(), starts them through service() and moves time with drive()
// or finish(); the worker runs beside it and sleeps on clock_. The service is made at its first
// use, so a test can still prepare the store, the fake or a service of its own after SetUp.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { build(); }
    void TearDown() override {
        // Comes first, because a worker stuck in a held send could not end and drive would wait in
        // vain.
        telegram_.hold(false);
        // No worker may outlive the store it writes to.
        EXPECT_TRUE(drive([&] { return !any_worker(); })) << "a worker did not end";
    }

    // The order matters: the shell gets its directory and desktop fakes first, then the store is
    // seeded and opened, and the Telegram service is built last from all of these. An ASSERT here
    // leaves only this function.
    void build(EngineOptions extra = {}) {
        shell_.data_directory = root_.path() / "data";
        shell_.events = &events_;
        shell_.tray = &tray_;
        shell_.notifier = &notifier_;
        desktop_ = desktop::make_desktop_state(desktop::generated_base_image());
        // The shell gets a plain pointer; desktop_ keeps the ownership.
        shell_.desktop = desktop_.get();
        qp::test::seed_migrated_store(shell_.data_directory);
        auto database = db::Database::initialize(shell_.data_directory);
        ASSERT_TRUE(database) << database.error();
        database_.emplace(*database);
        auto logger = logging::DiagnosticLogger::initialize(shell_.data_directory);
        ASSERT_TRUE(logger) << logger.error();
        logger_.emplace(*logger);
        telegram::ServiceOptions options;
        // A path in the temporary folder that the fixture never creates, so no real library can be
        // found next to it.
        options.executable_path = root_.path() / "no-tdlib-here" / "quillposter";
        telegram_service_ = telegram::TelegramService::initialize(shell_, *database_, *logger_, shell_.data_directory,
                                                                  options);
        // The account is inserted once; a second build() in the same test keeps its id.
        if (account_ == 0) account_ = insert_account(*database_, "Sales desk");
    }

    // The clock, the pacing and the three Telegram doors are set here whatever the caller passed;
    // the other options go through. The result is not stored, so a test that wants its service
    // watched by TearDown has to put it into service_.
    Result<CampaignService> make_service(EngineOptions options = {}) {
        options.clock = clock_;
        options.pacing = pacing_;
        options.sender = &telegram_;
        options.text_sender = &telegram_;
        options.resolver = &telegram_;
        return CampaignService::initialize(shell_, *database_, *telegram_service_, *logger_, update_, std::move(options));
    }
    const CampaignService& service() {
        if (!service_) {
            auto made = make_service();
            EXPECT_TRUE(made) << made.error();
            service_ = std::move(*made);
        }
        return *service_;
    }

    // Looks at the campaigns made with campaign(); a row inserted another way is not watched. It
    // does not create a service just to ask.
    bool any_worker() {
        if (!service_) return false;
        for (auto id : campaigns_) {
            if (service_->worker_running(id)) return true;
        }
        return false;
    }

    // Moves simulated time on in small steps whenever something waits on it, until done holds.
    bool drive(const std::function<bool()>& done, Duration step = std::chrono::milliseconds(250)) {
        // The rounds bound a test that gets stuck: with the default step, simulated time moves at
        // most 40000 times 250 ms, or 10000 seconds. A smaller step shortens that reach too, to 40
        // seconds at 1 ms.
        for (int round = 0; round < 40000; ++round) {
            if (done()) return true;
            // Time moves only while something sleeps on the clock. If the worker is busy, the
            // round passes after up to 5 ms of real time and the clock stays put, so a deadline is
            // not skipped over while it works.
            if (clock_->wait_for_waiters(1, std::chrono::milliseconds(5))) clock_->advance(step);
        }
        return done();
    }
    // Says that the worker ended, not how: the caller still has to check the status.
    bool finish(std::int64_t id) {
        return drive([&] { return !service().worker_running(id); });
    }

    // Writes the campaign straight into the store, past the service's own ways of creating one.
    // Recipients are inserted in the order given, which is the order recipients() reports them in.
    std::int64_t campaign(const std::string& message, const std::vector<std::string>& usernames,
                          std::uint64_t min_delay = 0, std::uint64_t max_delay = 0,
                          const std::string& attachments = "[]", const std::string& status = "draft") {
        const auto id = insert_campaign(*database_, account_, status, message);
        // The manifest is pasted between single quotes, so it must not contain one.
        exec(fmt::format("UPDATE campaigns SET min_delay_seconds = {}, max_delay_seconds = {}, "
                         "attachment_manifest = '{}' WHERE id = {}",
                         min_delay, max_delay, attachments, id));
        for (const auto& name : usernames) {
            // The variables a message may be filled with: "anna" gets the first name "Fanna".
            insert_recipient(*database_, id, name, "pending",
                             Json{{"name", name}, {"username", name}, {"first_name", "F" + name}}.dump());
        }
        // The recipients were inserted directly, so the stored counters are brought in line with
        // them here.
        EXPECT_TRUE(refresh_counts(*database_, id));
        // Puts the campaign among those TearDown waits for.
        campaigns_.insert(id);
        return id;
    }

    // A file an attachment may name: delivery looks at each file again before a message goes out.
    std::string attachment_file(const std::string& name) const {
        const auto folder = root_.path() / "files";
        std::filesystem::create_directories(folder);
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before its path is handed out.
        std::ofstream(folder / name) << "image";
        return (folder / name).string();
    }

    // Opens a connection per call, as the readers below do, so it does not share one with the
    // worker. It returns void because ASSERT needs that.
    void exec(const std::string& sql) const {
        auto connection = database_->connect();
        ASSERT_TRUE(connection) << connection.error();
        auto ran = connection->exec(sql);
        ASSERT_TRUE(ran) << sql << ": " << ran.error();
    }
    std::string text(const std::string& sql) const {
        auto connection = database_->connect();
        // An error comes back as the text itself, so a failed comparison prints the reason.
        if (!connection) return connection.error();
        auto value = connection->query_text(sql);
        return value ? *value : value.error();
    }
    std::int64_t number(const std::string& sql) const {
        auto connection = database_->connect();
        // Failures answer -1, which no count can be.
        if (!connection) return -1;
        return connection->query_int(sql).value_or(-1);
    }
    std::string status(std::int64_t id) const { return text(fmt::format("SELECT status FROM campaigns WHERE id = {}", id)); }
    std::string column(std::int64_t id, const std::string& name) const {
        // A stored NULL reads as "NULL" and so differs from an empty text. The name is pasted in
        // as SQL, not bound.
        return text(fmt::format("SELECT COALESCE({}, 'NULL') FROM campaigns WHERE id = {}", name, id));
    }
    // The recipients' statuses in id order, joined by blanks.
    std::string recipients(std::int64_t id) const {
        // The inner query sets the order before the statuses are joined, since group_concat alone
        // promises none.
        return text(fmt::format("SELECT group_concat(status, ' ') FROM (SELECT status FROM campaign_recipients "
                                "WHERE campaign_id = {} ORDER BY id)",
                                id));
    }
    // Gives lines such as "warning|paused|..." in the order written. A failed connection or query
    // gives an empty list, the same as a campaign without a log.
    std::vector<std::string> logs(std::int64_t id) const {
        std::vector<std::string> rows;
        auto connection = database_->connect();
        if (!connection) return rows;
        auto statement = connection->prepare(
            "SELECT level || '|' || event || '|' || message FROM campaign_logs WHERE campaign_id = ?1 ORDER BY id");
        if (!statement) return rows;
        statement->bind(1, id);
        while (statement->step().value_or(false)) rows.push_back(statement->text(0));
        return rows;
    }
    // The counters as stored, against the same counts made from the recipients now.
    std::pair<std::string, std::string> counters(std::int64_t id) const {
        // Both halves read "sent failed skipped total". The recount puts invalid and uncertain
        // under failed and opted_out under skipped; pending shows in the total alone. One failed
        // and one sent give "1 1 0 2". A comparison is 0 or 1 in SQLite, so SUM counts the
        // matches.
        return {text(fmt::format("SELECT sent_count || ' ' || failed_count || ' ' || skipped_count || ' ' || "
                                 "total_recipients FROM campaigns WHERE id = {}",
                                 id)),
                text(fmt::format("SELECT SUM(status = 'sent') || ' ' || SUM(status IN ('failed', 'invalid', "
                                 "'uncertain')) || ' ' || SUM(status IN ('skipped', 'opted_out')) || ' ' || COUNT(*) "
                                 "FROM campaign_recipients WHERE campaign_id = {}",
                                 id))};
    }
    std::vector<std::string> notification_titles() const {
        std::vector<std::string> titles;
        for (const auto& shown : notifier_.shown()) titles.push_back(shown.title);
        return titles;
    }

    // Members are destroyed from the last to the first: the campaign service goes before the fake,
    // the Telegram service, the store and the shell it was given, and the temporary folder goes
    // last. Keep that order when adding one.
    qp::test::TempDir root_{"engine"};
    platform::Shell shell_;
    platform::RecordingEvents events_;
    platform::RecordingTray tray_;
    platform::RecordingNotifier notifier_;
    std::unique_ptr<desktop::DesktopState> desktop_;
    std::optional<db::Database> database_;
    std::optional<logging::DiagnosticLogger> logger_;
    update::UpdateRuntime update_ = update::UpdateRuntime::create();
    std::optional<telegram::TelegramService> telegram_service_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    // A fixed seed, so the drawn delays are the same in every run.
    std::shared_ptr<SeededRandom> pacing_ = std::make_shared<SeededRandom>(7);
    FakeTelegram telegram_;
    std::optional<CampaignService> service_;
    // 0 until build() has inserted the account.
    std::int64_t account_ = 0;
    std::set<std::int64_t> campaigns_;
};

}  // namespace qp::campaigns::test
