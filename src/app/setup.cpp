#include "app/setup.hpp"

#include <algorithm>
#include <string_view>

#include "ai/telegram_incoming.hpp"
#include "auto_reply/incoming.hpp"
#include "chats/message_preview.hpp"
#include "common/fault.hpp"
#include "app/runtime.hpp"
#include "db/connection_gate.hpp"
#include "db/restore.hpp"
#include "desktop/tray_images.hpp"

namespace qp::app {

bool started_hidden(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--hidden") != arguments.end();
}

Result<SetupOutput> run_setup(platform::Shell& shell, Runtime& runtime, const std::vector<std::string>& arguments,
                              SetupOptions options) {
    const auto& data_directory = shell.data_directory;
    if (data_directory.empty()) return fail("Unable to locate the application data directory: none was resolved");
    auto database = QP_TRY(db::Database::initialize(data_directory));
    // A backup or restore killed last time left its temporary files; nothing can be writing them now.
    reports::remove_interrupted_files(data_directory);
    // A restore's waits for the file's connections run on the same clock as everything else.
    db::ConnectionGate::for_path(database.path())->set_clock(runtime.clock());
    // The log opens after the database: a database that cannot be migrated leaves no line of this start.
    auto logger = QP_TRY(logging::DiagnosticLogger::initialize(data_directory));
    // A job or timer that throws has nobody to answer; its line goes to this log from now on.
    set_fault_sink([logger](std::string_view event, std::string_view message) {
        (void)logger.write("ERROR", event, message);
    });
    auto update = update::UpdateRuntime::create();

    SetupOutput output;
    output.desktop = desktop::make_desktop_state(options.tray_shown ? desktop::default_base_image()
                                                                    : desktop::generated_base_image());
    shell.desktop = output.desktop.get();
    QP_CHECK(desktop::setup(shell, database, options.tray_shown));

    if (started_hidden(arguments) && shell.window != nullptr && shell.window->exists()) shell.window->hide();

    // A provider request ends on the HTTP client's thread; its writes run on the async lane instead.
    ai::AiOptions ai_options;
    ai_options.post = [&runtime](std::function<void()> job) { runtime.post_async(std::move(job)); };
    ai_options.post_blocking = [&runtime](std::function<void()> job) { runtime.post_blocking(std::move(job)); };
    ai_options.clock = runtime.clock();
    auto ai = QP_TRY(ai::AiService::initialize(shell, database, logger, update, std::move(ai_options)));
    // Tuned options (shorter time-outs, no TDLib) still share this start's clock, update flag and hand-offs.
    auto telegram_options = options.telegram.value_or(telegram::ServiceOptions{});
    if (!telegram_options.clock) telegram_options.clock = runtime.clock();
    if (!telegram_options.update) telegram_options.update = std::make_shared<const update::UpdateRuntime>(update);
    if (telegram_options.incoming_handlers.empty()) {
        telegram_options.incoming_handlers = {ai::telegram_incoming_handler(ai, logger, runtime.clock()),
                                              auto_reply::incoming_handler(logger, &shell, runtime.clock())};
    }
    if (!telegram_options.message_preview) telegram_options.message_preview = chats::message_preview;
    // What follows TDLib's answers and Telegram's verdicts (building a confirmed message, answering a
    // command) runs on the blocking pool, never on the thread that receives them.
    if (!telegram_options.continuations) {
        telegram_options.continuations = [&runtime](std::function<void()> job) { runtime.post_blocking(std::move(job)); };
    }
    auto telegram = telegram::TelegramService::initialize(shell, database, logger, data_directory,
                                                          std::move(telegram_options));
    campaigns::EngineOptions engine;
    engine.clock = runtime.clock();
    // The scheduler's timer and ticks run on the runtime; the runtime outlives the application state.
    engine.tasks.after = [&runtime](std::chrono::milliseconds delay, std::function<void()> job) {
        (void)runtime.after(delay, std::move(job));
    };
    engine.tasks.post_blocking = [&runtime](std::function<void()> job) { runtime.post_blocking(std::move(job)); };
    auto campaigns =
        QP_TRY(campaigns::CampaignService::initialize(shell, database, telegram, logger, update, std::move(engine)));
    bots::BotOptions bot_options;
    if (!options.bot_api_base_url.empty()) {
        bot_options.base_url = options.bot_api_base_url;
        bot_options.ca_bundle = options.update_endpoints.ca_file;
    }
    // A Bot API answer ends on the HTTP client's thread; the keychain and store work after it runs here.
    bot_options.post = [&runtime](std::function<void()> job) { runtime.post_async(std::move(job)); };
    bot_options.clock = runtime.clock();
    auto bots = QP_TRY(bots::BotService::initialize(shell, database, logger, ai, update, std::move(bot_options)));

    // A client that cannot start leaves every check to report so; the application still comes up.
    auto update_client = update::make_update_client(options.update_endpoints);
    auto update_service = std::make_shared<const update::UpdateService>(update::UpdateService{
        std::move(options.update_endpoints), update_client ? *update_client : nullptr, runtime.clock()});
    output.state = std::make_shared<const state::AppState>(state::AppState{
        database, logger, update, ai, telegram, campaigns, bots, &shell, &runtime, update_service});
    return output;
}

}  // namespace qp::app
