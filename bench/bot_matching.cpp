// What a bot's automatic answer costs before it sends: the command lookup and the keyword-rule matcher
// over 20,000 incoming texts, on a store with one bot holding 500 enabled rules of every trigger type
// (Latin, Greek, CJK and emoji triggers, a two-button keyboard each), 50 commands and 20 flows. The
// baseline, measured in the same run, steps the bare rule query of the bot to the end on a connection as
// Database::connect hands it out (kept between uses), without decoding anything.
// Then 5,000 button presses, half of them flows of five steps, through the press path up to the first send
// (the registered action read and decoded, a flow expanded, the first step checked), against the bare
// action query and, for flows, the bare steps query on a kept connection.
// The last line is "ratio_texts=R ratio_presses=P".
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bots/bot_answers.hpp"
#include "double_world.hpp"

namespace {

using namespace qp;
using bench::give_up;
using bench::must;
using bench::seconds_of;

constexpr int kRules = 500;
constexpr int kCommands = 50;
constexpr int kFlows = 20;
constexpr int kTexts = 20'000;
constexpr int kRounds = 3;
constexpr int kPresses = 5'000;
constexpr const char* kTypes[] = {"exact", "contains", "starts_with", "ends_with", "command"};
constexpr const char* kScripts[] = {"Alpha", "ΣΟΦΙΑ", "価格", "🍕"};

void exec(const db::Database& database, const std::string& sql) {
    auto connection = must(database.connect(), "connect");
    must(connection.exec(sql), "set-up statement");
}

std::string sql_text(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string type_of(int rule) { return rule <= 2 ? "default" : kTypes[rule % 5]; }
std::string trigger_of(int rule) {
    const std::string base = std::string(kScripts[rule % 4]) + std::to_string(rule) + "x";
    return type_of(rule) == "command" ? "/" + base : base;
}

// A text that matches the rule (one of the oldest), written in capitals where the script has them.
std::string text_for(int rule) {
    const auto type = type_of(rule);
    const auto trigger = trigger_of(rule);
    if (type == "exact") return trigger;
    if (type == "contains") return "please " + trigger + " now";
    if (type == "starts_with") return trigger + " please";
    if (type == "ends_with") return "say " + trigger;
    return trigger + " more";
}

std::string key_of(char kind, int i) {
    auto digits = std::to_string(i);
    return "qpb:" + std::string(1, kind) + std::string(31 - digits.size(), '0') + digits;
}
std::string flow_key(int i) { return key_of('f', i); }
std::string send_key(int i) { return key_of('a', i); }

void fill(const db::Database& database) {
    exec(database, "INSERT INTO telegram_bots (id,bot_uuid,token_reference,local_name,telegram_bot_id,display_name,"
                   "username) VALUES (1,'u1','r1','Shop','777','Shop','shop_bot')");
    const std::string keyboard =
        R"([[{"text":"Yes","kind":"callback","url":null,"callbackData":"qpb:0123456789abcdef0123456789abcdef","action":null},)"
        R"({"text":"Site","kind":"url","url":"https://example.org","callbackData":null,"action":null}]])";
    std::string rules = "BEGIN;";
    for (int i = 1; i <= kRules; ++i) {
        rules += "INSERT INTO bot_auto_reply_rules(bot_id,name,trigger_type,trigger_text,response,inline_keyboard_json,"
                 "updated_at) VALUES (1,'r" + std::to_string(i) + "'," + sql_text(type_of(i)) + "," +
                 sql_text(trigger_of(i)) + ",'Reply'," + sql_text(keyboard) + ",datetime('2029-01-01','+" +
                 std::to_string(i) + " seconds'));";
    }
    for (int i = 1; i <= kCommands; ++i) {
        rules += "INSERT INTO bot_commands(bot_id,command,description,responses_json) VALUES (1,'c" + std::to_string(i) +
                 "','d','{\"buttons\":[],\"default\":\"Hi\"}');";
    }
    const std::string step =
        R"({"actionType":"send_message","text":"A","media":"","mediaKind":"","tag":"","customerStatus":"",)"
        R"("templateId":null,"ruleId":null,"agentId":null,"flowId":null})";
    const std::string steps = "[" + step + "," + step + "," + step + "," + step + "," + step + "]";
    for (int i = 1; i <= kFlows; ++i) {
        rules += "INSERT INTO bot_callback_flows(id,bot_id,name,steps_json) VALUES (" + std::to_string(i) + ",1,'f" +
                 std::to_string(i) + "'," + sql_text(steps) + ");";
        auto flow = step;
        flow.replace(flow.find("send_message"), 12, "run_flow");
        flow.replace(flow.find("\"flowId\":null"), 13, "\"flowId\":" + std::to_string(i));
        rules += "INSERT INTO bot_callback_actions(bot_id,callback_key,action_json) VALUES (1,'" + flow_key(i) + "'," +
                 sql_text(flow) + ");";
        rules += "INSERT INTO bot_callback_actions(bot_id,callback_key,action_json) VALUES (1,'" + send_key(i) + "'," +
                 sql_text(step) + ");";
    }
    exec(database, rules + "COMMIT;");
}

std::vector<std::string> texts() {
    std::vector<std::string> out;
    out.reserve(kTexts);
    for (int i = 0; i < kTexts; ++i) {
        const int kind = i % 10;
        if (kind == 0) out.push_back("/c" + std::to_string(1 + i % kCommands) + "@shop_bot hello");
        else if (kind <= 6) out.push_back(text_for(3 + i % 100));
        else out.push_back("nothing to see here " + std::to_string(i));
    }
    return out;
}

double answers_round(const db::Database& database, const std::vector<std::string>& all) {
    std::size_t matched = 0;
    const double seconds = seconds_of([&] {
        for (const auto& text : all) {
            auto command = must(bots::command_reply(database, 1, text), "command lookup");
            if (!command) command = must(bots::match_rule(database, 1, text), "match");
            if (command) ++matched;
        }
    });
    if (matched != all.size()) give_up("a text found no answer");
    return seconds;
}

double baseline_round(const db::Database& database, const std::vector<std::string>& all) {
    return seconds_of([&] {
        for (std::size_t i = 0; i < all.size(); ++i) {
            auto connection = must(database.connect(), "connect");
            auto statement = must(
                connection.prepare("SELECT id,bot_id,name,trigger_type,trigger_text,response,inline_keyboard_json,"
                                   "enabled FROM bot_auto_reply_rules WHERE bot_id=?1 ORDER BY updated_at DESC,id DESC"),
                "prepare");
            statement.bind(1, std::int64_t{1});
            int rows = 0;
            while (must(statement.step(), "step")) ++rows;
            if (rows != kRules) give_up("the baseline read too few rules");
        }
    });
}

double presses_round(const db::Database& database) {
    return seconds_of([&] {
        for (int i = 0; i < kPresses; ++i) {
            const int flow = 1 + (i / 2) % kFlows;
            const auto key = i % 2 == 0 ? flow_key(flow) : send_key(flow);
            const auto steps = must(bots::pressed_actions(database, 1, key), "press");
            if (!steps || steps->empty()) give_up("a press found nothing to run");
            must(bots::validate_callback_action(steps->front()), "the first step");
        }
    });
}

double presses_baseline_round(const db::Database& database) {
    return seconds_of([&] {
        for (int i = 0; i < kPresses; ++i) {
            const int flow = 1 + (i / 2) % kFlows;
            auto connection = must(database.connect(), "connect");
            auto action = must(
                connection.prepare("SELECT action_json FROM bot_callback_actions WHERE bot_id=?1 AND callback_key=?2"),
                "prepare");
            action.bind(1, std::int64_t{1}).bind(2, i % 2 == 0 ? flow_key(flow) : send_key(flow));
            if (!must(action.step(), "step")) give_up("the baseline found no action");
            if (i % 2 != 0) continue;
            auto steps = must(connection.prepare("SELECT steps_json FROM bot_callback_flows WHERE id=?1 AND bot_id=?2"),
                              "prepare");
            steps.bind(1, std::int64_t{flow}).bind(2, std::int64_t{1});
            if (!must(steps.step(), "step")) give_up("the baseline found no flow");
        }
    });
}

}  // namespace

int main() {
    bench::bench_name() = "bot_matching";
    std::string pattern = (std::filesystem::temp_directory_path() / "qp-bench-bot-matching-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) give_up("no temporary directory");
    const std::filesystem::path root = pattern;
    const auto database = must(db::Database::initialize(root / "data"), "store");
    fill(database);
    const auto all = texts();

    double measured = 1e300;
    double baseline = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        measured = std::min(measured, answers_round(database, all));
        baseline = std::min(baseline, baseline_round(database, all));
    }
    std::printf("  texts: %.0f per second, baseline %.0f per second\n", kTexts / measured, kTexts / baseline);
    double pressed = 1e300;
    double pressed_baseline = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        pressed = std::min(pressed, presses_round(database));
        pressed_baseline = std::min(pressed_baseline, presses_baseline_round(database));
    }
    std::printf("  presses: %.0f per second, baseline %.0f per second\n", kPresses / pressed,
                kPresses / pressed_baseline);

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::printf("ratio_texts=%.2f ratio_presses=%.2f\n", measured / baseline, pressed / pressed_baseline);
    return 0;
}
