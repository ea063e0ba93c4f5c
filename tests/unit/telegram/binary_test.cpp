// The whole application, started headless through scripts/qp: the copy beside the TDLib double with a
// page subscribed to /events, and the copy beside the real TDLib inside a private network namespace.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "db/database.hpp"
#include "support/shell_run.hpp"
#include "test_support.hpp"

namespace qp::telegram {
namespace {

namespace fs = std::filesystem;
using ::qp::test::Output;
using ::qp::test::run;
using ::qp::test::shell_quote;

std::string qp() { return shell_quote(fs::path(QP_SOURCE_DIR) / "scripts" / "qp"); }

std::vector<nlohmann::json> read_events(const fs::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) out.push_back(parsed);
    }
    return out;
}

using test::eventually;
using test::file_bytes;

class BinaryTest : public ::testing::Test {
protected:
    fs::path data() const { return home.path() / "com.quillpost.desktop"; }
    std::string env() const {
        return "XDG_DATA_HOME=" + shell_quote(home.path()) + " " + fake_tdlib::kControlVariable + "=" +
               shell_quote(home.path() / "fake.sock") + " ";
    }

    void TearDown() override {
        if (listener_ > 0) kill(listener_, SIGTERM);
        if (started_) run(env() + qp() + " stop");
    }

    // Subscribes like the page does; the listener runs until the test ends.
    void listen_to_events() {
        const auto out = run(env() + qp() + " events > " + shell_quote(home.path() / "events.jsonl") + " & echo $!");
        listener_ = std::stoi(out.text);
    }

    // Runs a script inside a private network namespace with a session bus of its own (the desktop's bus
    // cannot be reached from inside), and HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR in the test's folder.
    Output run_isolated(const fs::path& script) const {
        const auto runtime = home.path() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        const auto inside = "ip link set lo up && XDG_DATA_HOME=" + shell_quote(home.path()) + " XDG_RUNTIME_DIR=" +
                            shell_quote(runtime) + " HOME=" + shell_quote(home.path()) +
                            " dbus-run-session -- bash " + shell_quote(script) + " 2>/dev/null";
        return run("unshare -n bash -c " + shell_quote(inside));
    }

    test::TempDir home;
    bool started_ = false;
    pid_t listener_ = -1;
};

TEST_F(BinaryTest, events_of_the_double_reach_a_page_subscribed_over_the_bridge) {
    const auto start = run(env() + qp() + " start --fake-telegram");
    ASSERT_EQ(start.status, 0) << start.text;
    started_ = true;

    auto status = run(env() + qp() + " invoke telegram_runtime_status");
    ASSERT_EQ(status.status, 0) << status.text;
    EXPECT_EQ(nlohmann::json::parse(status.text),
              (nlohmann::json{{"available", true},
                              {"libraryPath", (fs::path(QP_BINARY_DIR) / "fake-tdlib" / "libtdjson.so").string()},
                              {"version", "1.8.67"},
                              {"error", nullptr}}));

    // An account stored while the application runs gets its client from the next status call.
    db::Database database(data() / db::kDatabaseFileName);
    auto account =
        AccountStore(database).create("11111111-2222-4333-8444-555555555555", 12345, "Desk",
                                      (data() / "telegram" / "11111111-2222-4333-8444-555555555555").string());
    ASSERT_TRUE(account) << account.error();
    listen_to_events();
    ASSERT_EQ(run(env() + qp() + " invoke telegram_runtime_status").status, 0);

    fake_tdlib::Control control((home.path() / "fake.sock").string());
    const auto clients = control.call({{"op", "clients"}})["clients"];
    ASSERT_EQ(clients.size(), 1u);
    const int client = clients[0]["id"];
    // The double's own state says what the updates below say: the reconnect watchdog asks it for its
    // current state every few seconds, and a client still waiting for its parameters would take the
    // account back to "connecting" or "disconnected".
    control.call({{"op", "set_state"}, {"client_id", client}, {"auth", "Ready"}, {"connection", "connectionStateReady"},
                  {"user", {{"user", {{"id", 1001}, {"first_name", "Me"}}}}}});

    // The listener may have connected after the first events; a marker repeated until it shows says
    // the subscription is live.
    const auto events_file = home.path() / "events.jsonl";
    auto has = [&](const std::string& name, auto predicate) {
        for (const auto& e : read_events(events_file)) {
            if (e["event"] == name && predicate(e["payload"])) return true;
        }
        return false;
    };
    ASSERT_TRUE(eventually([&] {
        control.call({{"op", "emit"}, {"client_id", client},
                      {"update", {{"@type", "updateChatTitle"}, {"chat_id", 1}, {"title", "marker"}}}});
        return has("telegram-chat-update", [](const nlohmann::json& p) { return p["chatId"] == "1"; });
    }));

    control.call({{"op", "emit"}, {"client_id", client},
                  {"update", {{"@type", "updateDeleteMessages"}, {"chat_id", -100500}, {"message_ids", {7}}}}});
    control.call({{"op", "emit"}, {"client_id", client},
                  {"update", {{"@type", "updateFile"}, {"file", {{"id", 9}, {"size", 1}}}}}});
    control.call({{"op", "emit"}, {"client_id", client},
                  {"update", {{"@type", "updateConnectionState"}, {"state", {{"@type", "connectionStateReady"}}}}}});

    EXPECT_TRUE(eventually([&] {
        return has("telegram-chat-update", [&](const nlohmann::json& p) {
            return p["accountId"] == account->id && p["chatId"] == "-100500" && p["kind"] == "updateDeleteMessages" &&
                   p["update"]["message_ids"] == nlohmann::json{7};
        });
    }));
    EXPECT_TRUE(eventually([&] {
        return has("telegram-chat-file-update", [&](const nlohmann::json& p) {
            return p["accountId"] == account->id && p["file"]["id"] == 9;
        });
    }));
    EXPECT_TRUE(eventually([&] {
        return has("telegram-account-status", [&](const nlohmann::json& p) {
            return p["id"] == account->id && p["connectionState"] == "connected" && p["localLabel"] == "Desk" &&
                   !p.contains("apiId");
        });
    }));
    EXPECT_EQ(AccountStore(database).find(account->id)->connection_state, "connected");
}

// A copy of the executable in a folder without TDLib beside it or in ../lib: the application still starts,
// says once in its log where it looked, and the runtime status carries the same text.
TEST_F(BinaryTest, without_a_library_the_application_starts_and_reports_where_it_looked) {
    const auto bin = home.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(fs::path(QP_BINARY_DIR) / "quillposter", bin / "quillposter");
    fs::create_directories(data());
    const auto started = run("cd " + shell_quote(home.path()) + " && env -u DISPLAY -u WAYLAND_DISPLAY " + env() +
                             "setsid " + shell_quote(bin / "quillposter") + " </dev/null >" +
                             shell_quote(home.path() / "output.log") + " 2>&1 & echo $!");
    ASSERT_EQ(started.status, 0) << started.text;
    std::ofstream(data() / "qp.pid") << std::stoi(started.text);
    started_ = true;  // qp stop ends it by the pid written above
    // What "qp start" does once the launch address is written: trade the launch token for the session cookie.
    const auto exchange = env() + "python3 -c " +
                          shell_quote(std::string("import importlib.machinery, sys; "
                                      "qp = importlib.machinery.SourceFileLoader('qp', sys.argv[1]).load_module(); "
                                      "qp.exchange_token(qp.paths())")) +
                          " " + qp();
    ASSERT_TRUE(eventually([&] { return fs::exists(data() / "launch.url") && run(exchange).status == 0; }))
        << file_bytes(home.path() / "output.log");

    const auto expected = "The bundled TDLib runtime was not found. Searched: " + (home.path() / "lib" / "libtdjson.so").string() +
                          ", " + (bin / "libtdjson.so").string();
    const auto status = run(env() + qp() + " invoke telegram_runtime_status");
    ASSERT_EQ(status.status, 0) << status.text;
    EXPECT_EQ(nlohmann::json::parse(status.text),
              (nlohmann::json{{"available", false}, {"libraryPath", nullptr}, {"version", nullptr}, {"error", expected}}));

    const auto log = file_bytes(data() / "logs" / "quillpost.log");
    const auto line = "[ERROR] telegram_connection_unavailable: " + expected + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("telegram_connection_unavailable"), log.rfind("telegram_connection_unavailable"));
}

TEST_F(BinaryTest, the_real_library_beside_the_binary_is_loaded_without_network) {
    if (run("unshare -n true").status != 0) GTEST_SKIP() << "no permission for a private network namespace";
    ASSERT_TRUE(fs::exists(fs::path(QP_BINARY_DIR) / "libtdjson.so"));
    // Everything inside one private network namespace: TDLib cannot reach Telegram from there.
    const auto inside = "ip link set lo up && " + env() + qp() + " start >/dev/null && " + env() + qp() +
                        " invoke telegram_runtime_status; status=$?; " + env() + qp() + " stop; exit $status";
    const auto out = run("unshare -n bash -c " + shell_quote(inside));
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(nlohmann::json::parse(out.text),
              (nlohmann::json{{"available", true},
                              {"libraryPath", (fs::path(QP_BINARY_DIR) / "libtdjson.so").string()},
                              {"version", "1.8.67"},
                              {"error", nullptr}}));
}

// A new account signs in against the real TDLib as far as a machine without network can go: TDLib takes
// the parameters, opens its encrypted database and asks for the phone number. The namespace has its own
// session bus and unlocked keyring, since the desktop's bus cannot be reached from inside it.
TEST_F(BinaryTest, the_real_library_asks_a_new_account_for_its_phone_number) {
    if (run("unshare -n true").status != 0) GTEST_SKIP() << "no permission for a private network namespace";
    if (run("command -v dbus-run-session && command -v gnome-keyring-daemon && command -v secret-tool").status != 0) {
        GTEST_SKIP() << "no session bus or keyring tools";
    }
    const auto hash = std::string("0123456789abcdef0123456789abcdef");
    const auto script = home.path() / "sign-in.sh";
    std::ofstream(script) << "set -e\n"
                             "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1\n"
                             "qp=" << qp() << "\n"
                             "$qp start >/dev/null\n"
                             "trap '$qp stop >/dev/null 2>&1' EXIT\n"
                             "created=$($qp invoke begin_telegram_login '{\"input\":{\"label\":\"  Main  \",\"apiId\":12345,"
                             "\"apiHash\":\"" << hash << "\"}}')\n"
                             "echo \"$created\"\n"
                             "id=$(printf '%s' \"$created\" | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"id\"])')\n"
                             "uuid=$(printf '%s' \"$created\" | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"accountUuid\"])')\n"
                             // The login dialog's nudge, so that the client starts without waiting for the watchdog.
                             "$qp invoke reconnect_telegram_account \"{\\\"accountId\\\":$id}\" >/dev/null\n"
                             "for i in $(seq 1 240); do\n"
                             "  list=$($qp invoke list_telegram_accounts)\n"
                             "  case \"$list\" in *wait_phone_number*|*'\"error\"'*) break;; esac\n"
                             "  sleep 0.25\n"
                             "done\n"
                             "echo \"$list\"\n"
                             "secret-tool lookup service com.quillpost.desktop.telegram account telegram-api-hash-$uuid; echo\n"
                             "secret-tool lookup service com.quillpost.desktop.telegram account tdlib-database-$uuid "
                             "| grep -Eq '^[A-Za-z0-9+/]{43}=$' && echo key-ok\n";
    const auto out = run_isolated(script);
    ASSERT_EQ(out.status, 0) << out.text;

    std::vector<std::string> lines;
    std::istringstream text(out.text);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << out.text;
    const auto created = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(created["localLabel"], "Main");
    EXPECT_EQ(created["authorizationState"], "initializing");
    EXPECT_EQ(created["connectionState"], "connecting");
    EXPECT_EQ(created["isActive"], true);
    const auto listed = nlohmann::json::parse(lines[1]);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["authorizationState"], "wait_phone_number") << listed[0].dump();
    EXPECT_EQ(listed[0]["lastError"], nullptr);
    EXPECT_EQ(lines[2], hash);
    EXPECT_EQ(lines[3], "key-ok");

    // TDLib's files sit in the account's private directory; the hash is in none of the application's files.
    const auto session = data() / "telegram" / created["accountUuid"].get<std::string>();
    for (const auto& directory : {session, session / "database", session / "files"}) {
        EXPECT_EQ(fs::status(directory).permissions(), fs::perms::owner_all) << directory;
    }
    EXPECT_FALSE(fs::is_empty(session / "database"));
    for (const auto& file : {data() / db::kDatabaseFileName, data() / (std::string(db::kDatabaseFileName) + "-wal"),
                             data() / "logs" / "quillpost.log", data() / "qp-output.log"}) {
        EXPECT_EQ(file_bytes(file).find(hash), std::string::npos) << file;
    }
}

// Stopping while TDLib runs: two accounts wait for their phone numbers on the real library, and each of
// several starts ends by SIGTERM with status 0, without a fault in the kernel's log.
TEST_F(BinaryTest, the_real_library_with_two_clients_stops_cleanly_on_sigterm) {
    if (run("unshare -n true").status != 0) GTEST_SKIP() << "no permission for a private network namespace";
    if (run("command -v dbus-run-session && command -v gnome-keyring-daemon").status != 0) {
        GTEST_SKIP() << "no session bus or keyring tools";
    }
    const auto faults_before = run("dmesg 2>/dev/null | grep -cE 'segfault|general protection'");
    const auto script = home.path() / "stop.sh";
    std::ofstream(script)
        << "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1\n"
           "qp=" << qp() << "\n"
           "bin=" << shell_quote(fs::path(QP_BINARY_DIR) / "quillposter") << "\n"
           "data=\"$XDG_DATA_HOME/com.quillpost.desktop\"\n"
           "start() {\n"
           "  rm -f \"$data/launch.url\"\n"
           "  env -u DISPLAY -u WAYLAND_DISPLAY \"$bin\" >>\"$XDG_DATA_HOME/out.log\" 2>&1 & pid=$!\n"
           "  for i in $(seq 1 240); do [ -s \"$data/launch.url\" ] && break; sleep 0.25; done\n"
           // The token exchange that `qp start` does, so that `qp invoke` talks to a process of our own.
           "  cookie=$(curl -s -D - -o /dev/null \"$(cat \"$data/launch.url\")\" | tr -d '\\r' | "
           "sed -n 's/^[Ss]et-[Cc]ookie: \\([^;]*\\).*/\\1/p')\n"
           "  [ -n \"$cookie\" ] && (umask 077; printf '%s' \"$cookie\" > \"$data/qp-session.cookie\")\n"
           "}\n"
           "waiting() {\n"
           "  for i in $(seq 1 240); do\n"
           "    n=$($qp invoke list_telegram_accounts | grep -o wait_phone_number | wc -l)\n"
           "    [ \"$n\" = 2 ] && return 0; sleep 0.25\n"
           "  done; return 1\n"
           "}\n"
           "start || { echo no-start; exit 1; }\n"
           "for label in One Two; do\n"
           "  created=$($qp invoke begin_telegram_login \"{\\\"input\\\":{\\\"label\\\":\\\"$label\\\",\\\"apiId\\\":12345,"
           "\\\"apiHash\\\":\\\"0123456789abcdef0123456789abcdef\\\"}}\")\n"
           "  id=$(printf '%s' \"$created\" | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"id\"])')\n"
           "  $qp invoke reconnect_telegram_account \"{\\\"accountId\\\":$id}\" >/dev/null\n"
           "done\n"
           "for round in 1 2 3; do\n"
           "  [ $round = 1 ] || start || { echo no-start; exit 1; }\n"
           "  waiting || { echo not-waiting; $qp invoke list_telegram_accounts; kill -KILL $pid; exit 1; }\n"
           "  kill -TERM $pid; wait $pid; echo \"status=$?\"\n"
           "done\n";
    const auto out = run_isolated(script);
    ASSERT_EQ(out.status, 0) << out.text << file_bytes(home.path() / "out.log");
    EXPECT_EQ(out.text, "status=0\nstatus=0\nstatus=0\n") << file_bytes(home.path() / "out.log");
    const auto faults_after = run("dmesg 2>/dev/null | grep -cE 'segfault|general protection'");
    if (faults_before.status == 0 || faults_after.status == 0) {
        EXPECT_EQ(faults_before.text, faults_after.text) << run("dmesg | tail -n 5").text;
    }
    // The stop closed both clients: TDLib reported each closed before the process ended.
    EXPECT_EQ(file_bytes(data() / "logs" / "quillpost.log").find("tdlib_close_timeout"), std::string::npos);
}

}  // namespace
}  // namespace qp::telegram
