// What the benchmarks beside the TDLib double share: a store, a log and the Telegram service in a fresh
// temporary directory, accounts signed in on the double, and the small helpers that end a run on the first
// failure instead of measuring a broken set-up.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "../tests/fakes/tdlib/fake_tdlib_control.hpp"
#include "db/database.hpp"
#include "logging/diagnostic_logger.hpp"
#include "secrets/backend.hpp"
#include "secrets/secret_store.hpp"
#include "telegram/account_store.hpp"
#include "telegram/td_api.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::bench {

class NoEvents final : public platform::EventSink {
public:
    void emit(std::string_view, const Json&) override {}
};

inline double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The name a failure is reported under; open_world sets it.
inline std::string& bench_name() {
    static std::string name = "bench";
    return name;
}

[[noreturn]] inline void give_up(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", bench_name().c_str(), what.c_str());
    std::exit(1);
}

template <class T>
T must(Result<T> result, const char* what) {
    if (!result) give_up(std::string(what) + ": " + result.error());
    return std::move(*result);
}

inline void must(const Status& status, const char* what) {
    if (!status) give_up(std::string(what) + ": " + status.error());
}

inline std::filesystem::path socket_of(const std::filesystem::path& root) { return root / "fake-tdlib.sock"; }

struct DoubleWorld {
    std::filesystem::path root;
    std::optional<db::Database> database;
    std::optional<logging::DiagnosticLogger> logger;
    std::optional<telegram::TelegramService> telegram;
    std::unique_ptr<fake_tdlib::Control> control;
    NoEvents events;
    platform::Shell shell;
};

// Opens the store and the log in a fresh temporary directory, with the secrets in memory and the double's
// control socket inside it. Answers the directory of the application built beside the double.
inline std::filesystem::path open_world(DoubleWorld& world, const std::string& name, const std::string& label) {
    bench_name() = name;
    const auto executable = telegram::TdApi::executable_path();
    if (!executable) give_up("the benchmark cannot find itself");
    const auto fake = executable->parent_path() / "fake-tdlib";
    std::string pattern = "/tmp/qp-bench-" + label + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) give_up("no temporary directory");
    world.root = pattern;
    ::setenv("QP_FAKE_TDLIB_CONTROL", socket_of(world.root).c_str(), 1);

    secrets::use_backend(std::make_shared<secrets::MemoryBackend>());
    world.database.emplace(must(db::Database::initialize(world.root), "database"));
    world.logger.emplace(must(logging::DiagnosticLogger::initialize(world.root), "log"));
    return fake;
}

// An account row with the secrets its client needs to start; answers its id.
inline std::int64_t add_account(DoubleWorld& world, const std::string& uuid, const std::string& label) {
    const auto row = must(telegram::AccountStore(*world.database)
                              .create(uuid, 12345, label, (world.root / "telegram" / uuid).string()),
                          "account");
    must(secrets::set(secrets::kTelegramService, "telegram-api-hash-" + uuid, "0123456789abcdef0123"), "secret");
    must(secrets::set(secrets::kTelegramService, "tdlib-database-" + uuid, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
         "secret");
    return row.id;
}

// Starts the service on the application beside the double and connects to the double's control socket.
inline void start_telegram(DoubleWorld& world, const std::filesystem::path& fake) {
    world.shell.data_directory = world.root;
    world.shell.events = &world.events;
    telegram::ServiceOptions options;
    options.executable_path = fake / "quillposter";
    world.telegram.emplace(
        telegram::TelegramService::initialize(world.shell, *world.database, *world.logger, world.root, options));
    if (!world.telegram->runtime_status().available) give_up("the TDLib double is not built (build/fake-tdlib)");
    world.control = std::make_unique<fake_tdlib::Control>(socket_of(world.root).string());
}

// Signs the account in on the double as the given user and records it as ready in the store.
inline void make_ready(DoubleWorld& world, std::int64_t account, const Json& user) {
    const auto client = world.telegram->client_id(account);
    if (!client) give_up("no client");
    world.control->call({{"op", "set_state"}, {"client_id", *client}, {"auth", "Ready"},
                         {"connection", "connectionStateReady"}, {"user", {{"user", user}}}});
    must(telegram::AccountStore(*world.database)
             .update_state(account, std::string("ready"), std::string("connected"), std::nullopt, std::nullopt),
         "state");
}

}  // namespace qp::bench
