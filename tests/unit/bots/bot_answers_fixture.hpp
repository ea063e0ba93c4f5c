// A bot service on a real store, an in-memory keychain, the fake Bot API and the fake AI provider on
// loopback, and a manual clock; the answers are called the way the worker calls them, one at a time.
#pragma once

#include <fstream>
#include <sstream>

#include "bot_world.hpp"
#include "fakes/ai_provider/fake_ai_provider.hpp"

namespace qp::bots::test {

// The token of a second bot. SetUp makes it known to the fake but adds no row for it, so a test
// that needs this bot calls insert_bot itself.
inline constexpr const char* kOtherToken = "654321:AAbarTokenSecret0000002";
// 2030-01-01 00:00:00 UTC: the wall-clock time the answers see.
inline constexpr std::int64_t kNow = 1'893'456'000;

class BotAnswersTest : public BotWorld {
protected:
    // Prepares the clock, the provider's address and the tokens before start(), then adds bot 1
    // and its chat. Each early return stops at a fatal failure in the step before, since such a
    // failure leaves the called function alone.
    void SetUp() override {
        clock = std::make_shared<ManualClock>(SystemTime(std::chrono::seconds(kNow)));
        BotWorld::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(secrets::set(secrets::kAiService, "provider-openai", "sk-test"));
        // Points the provider rows at the local fake. With no retries, a failed call is one
        // request, which keeps request counts exact.
        exec("UPDATE ai_providers SET custom_api_url='" + provider.base() + "', retry_count=0");
        fake.add_token(kToken, {{"id", 777}, {"first_name", "Shop"}, {"username", "shop_bot"}});
        fake.add_token(kOtherToken, {{"id", 778}, {"first_name", "Other"}, {"username", "other_bot"}});
        start();
        if (HasFatalFailure()) return;
        insert_bot(1, kToken);
        // Starts with three unread messages, so a test can see the count fall to zero.
        exec("INSERT INTO bot_conversations(bot_id,chat_id,title,unread_count) VALUES (1,'42','Ann',3)");
    }
    void TearDown() override {
        BotWorld::TearDown();
        // Guarded because TearDown also runs after a SetUp that stopped early.
        if (ai) ai->shut_down();
    }

    // The row holds a reference while the token itself goes to the secret store under the same
    // name: bot 1 refers to "r1". The username is the same for each id.
    void insert_bot(std::int64_t id, const std::string& token, const std::string& mode = "rules_first") {
        const auto n = std::to_string(id);
        exec("INSERT INTO telegram_bots (id,bot_uuid,token_reference,local_name,telegram_bot_id,display_name,username,"
             "enabled,ai_mode) VALUES (" + n + ",'u" + n + "','r" + n + "','n','t" + n + "','d','shop_bot',1,'" + mode +
             "')");
        ASSERT_TRUE(secrets::set(secrets::kBotService, "r" + n, token));
    }
    void set_mode(const std::string& mode) { exec("UPDATE telegram_bots SET ai_mode='" + mode + "' WHERE id=1"); }
    // The responses are raw JSON text and are not checked here, so a test can store a broken
    // value. Arguments are placed inside SQL literals, so they must not contain a single quote.
    void add_command(const std::string& name, const std::string& responses, bool enabled = true,
                     std::int64_t bot = 1) {
        exec("INSERT INTO bot_commands(bot_id,command,description,responses_json,enabled) VALUES (" +
             std::to_string(bot) + ",'" + name + "','d','" + responses + "'," + (enabled ? "1" : "0") + ")");
    }
    // Rules are inserted oldest first: each later one is a second newer.
    void add_rule(const std::string& type, const std::string& trigger, const std::string& response,
                  const std::string& keyboard = "[]", bool enabled = true) {
        // Serves as both the rule's name and its age: the first rule is "r1", updated at 00:00:01
        // on 2029-01-01. Deleting rules does not reset it.
        ++rules_;
        exec("INSERT INTO bot_auto_reply_rules(bot_id,name,trigger_type,trigger_text,response,inline_keyboard_json,"
             "enabled,updated_at) VALUES (1,'r" + std::to_string(rules_) + "','" + type + "','" + trigger + "','" +
             response + "','" + keyboard + "'," + (enabled ? "1" : "0") + ",datetime('2029-01-01','+" +
             std::to_string(rules_) + " seconds'))");
    }
    // An agent on the fake provider, given to bot 1.
    void add_agent(bool enabled = true, int cooldown = 10, int max_replies = 5) {
        // The id is fixed at 1, so tests that loop delete the agent before calling this again.
        exec("INSERT INTO ai_agents(id,name,provider,model,system_prompt,reply_style,context_messages,"
             "cooldown_seconds,max_consecutive_replies,enabled) VALUES (1,'Shop','openai','gpt-5','Be brief.',"
             "'friendly',10," + std::to_string(cooldown) + "," + std::to_string(max_replies) + "," +
             (enabled ? "1" : "0") + ")");
        exec("UPDATE telegram_bots SET ai_agent_id=1 WHERE id=1");
    }
    void provider_answers(const std::string& text) {
        Json answer = Json::parse(R"({"output":[{"content":[{"text":""}]}],"model":"gpt-5",)"
                                  R"("usage":{"input_tokens":1,"output_tokens":1}})");
        // Set through the JSON object so that quotes and line breaks are escaped properly.
        answer["output"][0]["content"][0]["text"] = text;
        provider.script("POST", "/responses", fake_ai::Reply::json(200, answer.dump()));
    }
    // An incoming message as the intake stores it before the answer runs.
    Status incoming(const std::string& text, const std::string& id = "m1") {
        // The fixed date in 2020 lies ten years before kNow. Tests that call this more than once
        // pass their own message ids.
        exec("INSERT INTO bot_messages(bot_id,chat_id,message_id,sender_id,sender_name,text,created_at) VALUES "
             "(1,'42','" + id + "','42','Ann','" + text + "','2020-01-01 00:00:00')");
        return service->automatic_response(1, kToken, "42", text);
    }
    std::vector<fake_bot_api::BotRequest> sent(const std::string& method = "sendMessage") const {
        std::vector<fake_bot_api::BotRequest> found;
        for (const auto& request : fake.requests()) {
            if (request.method == method) found.push_back(request);
        }
        return found;
    }
    // Returns the whole log, or an empty string when the file cannot be opened.
    std::string log_text() const {
        std::ifstream in(logger->path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fake_ai::FakeAiProvider provider;
    int rules_ = 0;
};

}  // namespace qp::bots::test
