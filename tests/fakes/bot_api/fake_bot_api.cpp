/*
 * Turns each HTTPS request into a Bot API answer. The server passes a request either to control(),
 * which changes or reports the fake's state, or to answer(), which records it, checks method and
 * token, and then picks a script or a default. A getUpdates without a script goes on to
 * long_poll(), which may leave a Deferred in the token's Polling entry for queue_updates() to
 * answer later. One mutex guards all this state. It is not recursive: the public methods lock it
 * themselves, while long_poll() and take_batch() expect their caller to hold it. A token has to be
 * added before its calls, as the token check comes ahead of the scripts.
 */
#include "fakes/bot_api/fake_bot_api.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

namespace qp::fake_bot_api {

namespace {

// Returns a reference to one list built on first use. answer() calls this twice and compares an
// iterator from one call with the end from the other, which is valid only because both calls see
// the same vector.
const std::vector<std::string>& known_methods() {
    static const std::vector<std::string> methods = {"getMe",     "getUpdates",   "sendMessage",
                                                     "sendPhoto", "sendVideo",    "sendDocument",
                                                     "answerCallbackQuery", "setMyCommands"};
    return methods;
}

// Gives 0 to 15 for a hex digit of either case, and -1 for anything else, which percent_decode()
// takes as a malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Reply json_reply(int status, const Json& body) { return Reply::json(status, body.dump()); }

}  // namespace

// Decodes in one pass, so decoded bytes are not looked at again: "%253A" becomes "%3A", not ":".
// In "123%3Aabc" the digits 3 and A give 3 * 16 + 10 = 58, the byte for ":".
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. A "%" with fewer than two characters after it is
        // copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Compares names without regard to case, as HTTP header names require. When a name occurs more
// than once, the first one received is returned.
std::optional<std::string> BotRequest::header(std::string_view name) const {
    for (const auto& header : headers) {
        if (std::ranges::equal(header.name, name, [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            return header.value;
        }
    }
    return std::nullopt;
}

FakeBotApi::FakeBotApi(const fake_http::TestCertificateAuthority& authority)
    : server_(std::make_unique<fake_http::FakeHttpServer>(authority)) {
    // The handler captures this, so the object must stay at its address while the server runs.
    // Control requests branch off before answer(), which is what keeps them out of the record.
    server_->otherwise([this](const fake_http::ReceivedRequest& request) {
        if (request.path().starts_with("/__fake/")) return control(request);
        return answer(request);
    });
}

std::uint16_t FakeBotApi::port() const { return server_->port(); }

std::string FakeBotApi::base() const { return "https://localhost:" + std::to_string(port()); }

// Adding a token again replaces its getMe result and leaves its scripts and queued updates alone.
void FakeBotApi::add_token(const std::string& token, Json me) {
    std::lock_guard lock(mutex_);
    tokens_[token] = std::move(me);
}

Reply FakeBotApi::envelope(Json envelope, int status) { return json_reply(status, envelope); }

void FakeBotApi::script(const std::string& token, const std::string& method, Reply reply, std::optional<Match> match,
                        std::optional<int> times) {
    std::lock_guard lock(mutex_);
    auto& scripts = scripts_[{token, method}];
    // A new script replaces the one with the same condition: both without a match, or both with an
    // equal member and value. Scripts for chat_id 5, for chat_id 6 and without a match can
    // therefore stand side by side for one token and method.
    std::erase_if(scripts, [&](const Script& script) {
        if (!script.match || !match) return !script.match && !match;
        return script.match->member == match->member && script.match->value == match->value;
    });
    scripts.push_back(Script{std::move(match), std::move(reply), times});
}

// Updates are keyed by update_id, so a repeated id overwrites the earlier update and the queue
// stays in id order. Updates without an integer id share the key 0, where the last one wins.
void FakeBotApi::queue_updates(const std::string& token, const std::vector<Json>& updates) {
    std::lock_guard lock(mutex_);
    auto& polling = polling_[token];
    for (const auto& update : updates) {
        const auto id = update.is_object() && update.contains("update_id") && update["update_id"].is_number_integer()
                            ? update["update_id"].get<std::int64_t>()
                            : 0;
        polling.queue[id] = update;
    }
    // A poll that is waiting gets the new updates at once, under the offset and limit it asked
    // with. Updates below that offset give an empty batch and leave it waiting. The pointer stays
    // set after a poll has ended, hence the open() test.
    if (polling.held && polling.held->open()) {
        auto batch = take_batch(token, polling, polling.held_offset, polling.held_limit);
        if (!batch.empty()) {
            // take_batch() has already logged the batch. If answer() reports failure, that entry
            // is taken back, and it is still the last one because the lock is held throughout. The
            // updates themselves stay queued for the next poll.
            if (!polling.held->answer(json_reply(200, Json{{"ok", true}, {"result", batch}}))) batches_.pop_back();
        }
    }
}

void FakeBotApi::set_hold_limit(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex_);
    hold_limit_ = limit;
}

std::size_t FakeBotApi::open_polls() const {
    std::lock_guard lock(mutex_);
    std::size_t open = 0;
    for (const auto& [token, polling] : polling_) {
        if (polling.held && polling.held->open()) ++open;
    }
    return open;
}

std::int64_t FakeBotApi::overlaps() const {
    std::lock_guard lock(mutex_);
    return overlaps_;
}

std::vector<Batch> FakeBotApi::batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
}

// Takes no lock itself, because the three getters each take it. The figures are thus read one
// after another and may come from slightly different moments.
Json FakeBotApi::polling_json() const {
    Json batches = Json::array();
    for (const auto& batch : this->batches()) {
        batches.push_back(Json{{"token", batch.token}, {"offset", batch.offset}, {"ids", batch.ids},
                               {"timeMs", batch.time.count()}});
    }
    return Json{{"open", open_polls()}, {"overlaps", overlaps()}, {"batches", std::move(batches)}};
}

// The caller must hold the mutex. Updates are copied and not removed, so the same ones are handed
// out again until a later poll's offset passes them. With 5, 6 and 7 queued, offset 6 and limit 1
// give just 6. An empty result is not logged.
Json FakeBotApi::take_batch(const std::string& token, Polling& polling, std::int64_t offset, std::int64_t limit) {
    Json batch = Json::array();
    Batch logged{token, offset, {},
                 std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)};
    for (auto it = polling.queue.lower_bound(offset);
         it != polling.queue.end() && static_cast<std::int64_t>(batch.size()) < limit; ++it) {
        batch.push_back(it->second);
        logged.ids.push_back(it->first);
    }
    if (!batch.empty()) batches_.push_back(std::move(logged));
    return batch;
}

// Runs under the lock taken in answer() and never waits itself: a held poll is returned as a
// Deferred, so the lock is free again for queue_updates(). A body that is not JSON, or a member
// that is not an integer, falls back to offset 0, timeout 0 and limit 100.
Reply FakeBotApi::long_poll(const std::string& token, const std::string& body) {
    const auto asked = Json::parse(body, nullptr, false);
    const auto integer = [&](const char* name, std::int64_t otherwise) {
        return asked.is_object() && asked.contains(name) && asked[name].is_number_integer()
                   ? asked[name].get<std::int64_t>()
                   : otherwise;
    };
    const auto offset = integer("offset", 0);
    const auto timeout = integer("timeout", 0);
    // A limit of 0 becomes 1 and 500 becomes 100.
    const auto limit = std::clamp<std::int64_t>(integer("limit", 100), 1, 100);
    auto& polling = polling_[token];
    // Telegram forgets what an offset confirms.
    if (offset > 0) polling.queue.erase(polling.queue.begin(), polling.queue.lower_bound(offset));
    // The newcomer is refused and the poll already held stays open. Its offset has been applied by
    // now, so even a refused poll confirms updates.
    if (polling.held && polling.held->open()) {
        ++overlaps_;
        return json_reply(409, Json{{"ok", false},
                                    {"error_code", 409},
                                    {"description", "Conflict: terminated by other getUpdates request"}});
    }
    auto batch = take_batch(token, polling, offset, limit);
    if (!batch.empty() || timeout <= 0) return json_reply(200, Json{{"ok", true}, {"result", batch}});
    // The shorter time wins: a timeout of 50 under the default limit of 25 seconds holds for 25.
    // The limit is read here, so changing it later does not affect a poll already held.
    const auto hold = std::min<std::chrono::milliseconds>(std::chrono::seconds(timeout), hold_limit_);
    polling.held = std::make_shared<fake_http::Deferred>(json_reply(200, Json{{"ok", true}, {"result", Json::array()}}),
                                                         hold);
    // Kept for queue_updates(), which has no access to the request that opened the poll.
    polling.held_offset = offset;
    polling.held_limit = limit;
    Reply reply;
    reply.deferred = polling.held;
    return reply;
}

// The hold limit and the message id counter also carry on, and a poll that is being held stays
// open.
void FakeBotApi::reset() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    recorded_.clear();
    for (auto& [token, polling] : polling_) polling.queue.clear();
    batches_.clear();
    overlaps_ = 0;
}

void FakeBotApi::release_held() { server_->release_held(); }

std::vector<BotRequest> FakeBotApi::requests() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

// Checks every 10 ms and once more after the deadline, so a give_up of zero still gets one look.
// The count covers everything recorded since the last reset, including requests answered 401 or
// 404.
bool FakeBotApi::wait_for_requests(std::size_t count, std::chrono::milliseconds give_up) const {
    const auto until = std::chrono::steady_clock::now() + give_up;
    while (std::chrono::steady_clock::now() < until) {
        if (requests().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return requests().size() >= count;
}

// Headers become an object, so for names spelled alike the last value wins, unlike in
// BotRequest::header().
Json FakeBotApi::requests_json() const {
    Json list = Json::array();
    for (const auto& request : requests()) {
        Json headers = Json::object();
        for (const auto& header : request.headers) headers[header.name] = header.value;
        list.push_back(Json{{"path", request.path},
                            {"token", request.token},
                            {"method", request.method},
                            {"headers", std::move(headers)},
                            {"body", request.body},
                            {"timeMs", request.time.count()}});
    }
    return list;
}

Reply FakeBotApi::answer(const fake_http::ReceivedRequest& request) {
    BotRequest recorded{request.target, {}, {}, request.headers, request.body,
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)};
    const auto path = request.path();
    // "/bot<token>/<method>": the token is one segment, so the method follows the second slash.
    if (path.starts_with("/bot")) {
        // The search starts at 4 to skip "/bot". For "/bot123%3Aabc/getMe" the slash is at 13, so
        // the token is the 9 characters from 4, decoded to "123:abc", and the method is what
        // follows. Splitting before decoding keeps a "%2F" in the token from ending it early.
        const auto slash = path.find('/', 4);
        if (slash != std::string::npos) {
            recorded.token = percent_decode(std::string_view(path).substr(4, slash - 4));
            recorded.method = path.substr(slash + 1);
        }
    }
    // Copied out because recorded is moved into the record below.
    const auto token = recorded.token;
    const auto method = recorded.method;
    std::lock_guard lock(mutex_);
    // Recorded before any check, so refused requests show up too.
    recorded_.push_back(std::move(recorded));
    if (request.method != "POST" || std::ranges::find(known_methods(), method) == known_methods().end()) {
        return json_reply(404, Json{{"ok", false}, {"error_code", 404}, {"description", "Not Found"}});
    }
    const auto known = tokens_.find(token);
    if (known == tokens_.end()) {
        return json_reply(401, Json{{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}});
    }
    // Scripts come ahead of the defaults. A scripted getUpdates therefore skips long_poll(): it
    // confirms nothing and counts no overlap.
    if (const auto scripted = scripts_.find({token, method}); scripted != scripts_.end()) {
        const auto body = Json::parse(request.body, nullptr, false);
        // A matching script wins over the unmatched one of the same token and method.
        auto& scripts = scripted->second;
        auto chosen = scripts.end();
        for (auto it = scripts.begin(); it != scripts.end(); ++it) {
            // An unmatched script is only remembered, and the search goes on for a matching one.
            // If neither turns up, the default answer below applies.
            if (!it->match) {
                if (chosen == scripts.end()) chosen = it;
                continue;
            }
            if (body.is_object() && body.contains(it->match->member) && body[it->match->member] == it->match->value) {
                chosen = it;
                break;
            }
        }
        if (chosen != scripts.end()) {
            // Copied first, since the erase below destroys the script. With times 2 the count goes
            // to 1 and then 0, and the second answer removes it. A script given 0 still answers
            // once.
            auto reply = chosen->reply;
            if (chosen->times && --*chosen->times <= 0) scripts.erase(chosen);
            return reply;
        }
    }
    if (method == "getMe") return json_reply(200, Json{{"ok", true}, {"result", known->second}});
    if (method == "getUpdates") return long_poll(token, request.body);
    if (method == "sendMessage") {
        const auto body = Json::parse(request.body, nullptr, false);
        // Ids start at 1 and are shared by all tokens. Scripted answers do not use one up. A
        // missing chat_id gives null and a missing text an empty string.
        Json message{{"message_id", next_message_id_++},
                     {"chat", Json{{"id", body.is_object() ? body.value("chat_id", Json()) : Json()}}},
                     {"date", 1'700'000'000},
                     {"text", body.is_object() ? body.value("text", Json("")) : Json("")}};
        return json_reply(200, Json{{"ok", true}, {"result", std::move(message)}});
    }
    return json_reply(200, Json{{"ok", true}, {"result", true}});
}

// Holds no lock, because the methods it calls take it themselves. An empty or malformed body
// parses to a discarded value instead of throwing, so routes that need no body work without one.
Reply FakeBotApi::control(const fake_http::ReceivedRequest& request) {
    const auto path = request.path();
    const auto scripted = Json::parse(request.body, nullptr, false);
    if (request.method == "GET" && path == "/__fake/requests") {
        // Recorded bodies may hold bytes that are not UTF-8, on which a plain dump() throws. Here
        // they are replaced.
        return Reply::json(200, requests_json().dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    if (request.method == "GET" && path == "/__fake/polling") return Reply::json(200, polling_json().dump());
    if (request.method == "POST" && path == "/__fake/updates") {
        if (!scripted.is_object() || !scripted.contains("token") || !scripted["token"].is_string() ||
            !scripted.contains("updates") || !scripted["updates"].is_array()) {
            return Reply::text(400, "updates need token and updates");
        }
        queue_updates(scripted["token"].get<std::string>(), scripted["updates"].get<std::vector<Json>>());
        return Reply::json(200, "{}");
    }
    if (request.method == "POST" && path == "/__fake/poll") {
        // Without holdMs the limit goes back to its initial 25 seconds.
        set_hold_limit(std::chrono::milliseconds(scripted.is_object() ? scripted.value("holdMs", 25'000) : 25'000));
        return Reply::json(200, "{}");
    }
    if (request.method == "POST" && path == "/__fake/reset") {
        reset();
        return Reply::json(200, "{}");
    }
    if (request.method == "POST" && path == "/__fake/release") {
        release_held();
        return Reply::json(200, "{}");
    }
    if (request.method == "POST" && path == "/__fake/token") {
        if (!scripted.is_object() || !scripted.contains("token") || !scripted["token"].is_string()) {
            return Reply::text(400, "a token entry needs token and me");
        }
        add_token(scripted["token"].get<std::string>(), scripted.value("me", Json::object()));
        return Reply::json(200, "{}");
    }
    if (request.method == "POST" && path == "/__fake/script") {
        if (!scripted.is_object() || !scripted.contains("token") || !scripted.contains("method")) {
            return Reply::text(400, "a script needs token and method");
        }
        Reply reply = Reply::json(scripted.value("status", 200), "");
        if (const auto envelope = scripted.find("envelope"); envelope != scripted.end()) reply.body = envelope->dump();
        // Read after the envelope, so a string body wins when both are given.
        if (const auto body = scripted.find("body"); body != scripted.end() && body->is_string()) reply.body = body->get<std::string>();
        reply.delay = std::chrono::milliseconds(scripted.value("delayMs", 0));
        reply.hold = scripted.value("hold", false);
        reply.drop = scripted.value("drop", false);
        std::optional<Match> match;
        if (const auto wanted = scripted.find("match"); wanted != scripted.end() && wanted->is_object()) {
            // A match without a value compares with null, so it fits only requests that send the
            // member as null.
            match = Match{wanted->value("member", std::string()), wanted->value("value", Json())};
        }
        std::optional<int> times;
        if (const auto count = scripted.find("times"); count != scripted.end() && count->is_number_integer()) {
            times = count->get<int>();
        }
        script(scripted["token"].get<std::string>(), scripted["method"].get<std::string>(), std::move(reply),
               std::move(match), times);
        return Reply::json(200, "{}");
    }
    return Reply::text(404, "no such control route");
}

}  // namespace qp::fake_bot_api
