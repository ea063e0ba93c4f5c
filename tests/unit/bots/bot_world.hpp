// What a bot service runs among in the tests: a real store, an in-memory keychain, the fake Bot API over
// HTTPS on loopback with the shop's token, the diagnostic logger and the AI service. The service itself
// starts on a manual clock and a seeded random, so pauses and jitter are the test's to drive.
#pragma once

#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ai/ai_service.hpp"
#include "bot_token.hpp"
#include "bots/bot_service.hpp"
#include "common/manual_clock.hpp"
#include "fakes/bot_api/fake_bot_api.hpp"
#include "platform/recording_desktop.hpp"
#include "secrets/backend.hpp"
#include "secrets/secret_store.hpp"
#include "support/store_fixture.hpp"

namespace qp::bots::test {

// Waits in real time for something a worker's thread does; the bound only decides when to give up.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds give_up = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + give_up;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class BotWorld : public qp::test::StoreTest {
protected:
    // A fixture that sets up more calls this first and stops when it failed (HasFatalFailure()).
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        secrets::use_backend(keychain);
        fake.add_token(kToken, {{"id", 777}, {"first_name", "Shop"}});
        shell.data_directory = data_directory();
        shell.events = event_sink();
        auto made_logger = logging::DiagnosticLogger::initialize(data_directory());
        ASSERT_TRUE(made_logger) << made_logger.error();
        logger.emplace(*made_logger);
        auto made_ai = ai::AiService::initialize(shell, db(), *logger, update);
        ASSERT_TRUE(made_ai) << made_ai.error();
        ai.emplace(*made_ai);
    }
    void TearDown() override {
        if (service) service->shutdown();
        service.reset();
    }

    // Where the announcements go; called once the store exists, so a sink may read it.
    virtual platform::EventSink* event_sink() { return &events; }

    // Reaches the fake and trusts its certificate; the clock and the randomness stay the real ones.
    BotOptions on_fake() const {
        BotOptions options;
        options.base_url = fake.base();
        options.ca_bundle = fake_http::TestCertificateAuthority::shared().bundle();
        return options;
    }
    Result<BotService> initialize(BotOptions options) {
        return BotService::initialize(shell, db(), *logger, *ai, update, std::move(options));
    }
    // The service on the fake, the manual clock and a seeded random.
    void start() {
        auto options = on_fake();
        options.clock = clock;
        options.random = std::make_shared<SeededRandom>(7);
        auto started = initialize(std::move(options));
        ASSERT_TRUE(started) << started.error();
        service.emplace(*started);
    }
    void restart() {
        service->shutdown();
        service.reset();
        start();
    }

    std::shared_ptr<secrets::MemoryBackend> keychain = std::make_shared<secrets::MemoryBackend>();
    fake_bot_api::FakeBotApi fake;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    platform::RecordingEvents events;
    platform::Shell shell;
    update::UpdateRuntime update = update::UpdateRuntime::create();
    std::optional<logging::DiagnosticLogger> logger;
    std::optional<ai::AiService> ai;
    std::optional<BotService> service;
};

}  // namespace qp::bots::test
