// A TDLib double: the four JSON entry points over a small scripted Telegram world. It mirrors TDLib
// 1.8.67 where the application depends on it (the order of updates and answers, error codes and texts)
// and is stricter about request shapes. Tests script it through a Unix socket named by
// QP_FAKE_TDLIB_CONTROL; without that variable it starts with an empty world and no socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_schema.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Runs a scripted, in-memory Telegram world behind td_create_client_id, td_send, td_receive and
// td_execute. A request passed to td_send is logged, checked for shape, offered to the injected
// rules and otherwise given to handle_request, which changes the shared World and appends answers
// and updates as JSON text to one outbox, from which td_receive takes them in order.
// Control-socket threads change the same World through control(), so World::mutex guards it and
// the helpers taking a World& expect the caller to hold that lock. td_execute replies directly on
// the calling thread and bypasses the outbox. A client has to send setTdlibParameters and reach
// "Ready" before the chat and user requests are served.
constexpr const char* kSessionFile = "fake-tdlib-session.json";

// One client's progress through sign-in. Entries stay in World::clients after closing, with
// `closed` set, so a request to an old id is still answered, with error 500, rather than ignored
// like an id that was never handed out.
struct Client {
    int id = 0;
    // Set by the client's first request, whatever it is, which first pushes the version option and
    // the initial authorization state. The set_state op sets it too, so a client placed into a
    // state by a test skips that opening.
    bool started = false;
    bool closed = false;
    // One of TDLib's authorizationState classes, without the prefix: "WaitTdlibParameters", "Ready", ...
    std::string auth = "WaitTdlibParameters";
    // Empty until setTdlibParameters names it. The session file lives here, so two clients given
    // the same directory in turn share a sign-in.
    std::string database_directory;
    std::string files_directory;  // where downloadFile writes, as setTdlibParameters named it
    // The network type last given by setNetworkType. It may be set before the parameters, in which
    // case it takes effect when setTdlibParameters calls connect().
    std::string network = "networkTypeOther";
    // The state last announced or set by a test, kept so that getCurrentState can repeat it.
    std::string connection = "connectionStateConnecting";
    // A copy of the world entry, not a reference, so a user added again later does not change an
    // account that is already signing in. Null after a phone number no world user has, which is
    // what leads after_code to registration.
    json user;        // the account's user once known (a world user entry)
    std::string phone;  // the phone number being signed in
    // Counts the QR requests of this client and is part of the login link, so each new request
    // gives a link different from the one before.
    int qr_serial = 0;
    // The chat lists ("main", "archive") loaded once: TDLib answers 404 to every later loadChats of a list.
    std::set<std::string> loaded_lists;
};

// One injected disturbance. td_send walks the rules in the order they were added, and the first
// one that matches and has used up its `skip` decides the fate of the request; later rules do not
// see that request.
struct Rule {
    std::string method;
    // sendMessage rules only: the input_message_content @type to match; empty matches any.
    std::string content;
    // Empty matches any client. A rule with a client id is passed over by td_execute, which has no
    // client.
    std::optional<int> client_id;
    // td_send also acts on "send_failed". Any other value, "error" included, makes `error` the
    // answer.
    std::string action;  // "error", "drop", "hold"
    // Sent back as it stands, so it need not be of class "error": a test can put any answer here.
    // For "send_failed" it becomes the error of the verdict, and null there means a default 429.
    json error;
    // How many more times the rule acts. It is lowered first and compared with zero afterwards, so
    // a rule acts at least once even when added with a count of 0.
    int remaining = 1;
    // Matching requests that pass untouched before the rule acts: 29 makes the 30th one fail.
    int skip = 0;
};

// Everything the fake knows, shared by the callers of the entry points, the control-socket threads
// and the threads that deliver delayed verdicts.
struct World {
    // Held for the whole handling of a request or control command, so the messages one request
    // produces stand next to each other in the outbox.
    std::mutex mutex;
    // Signalled when text is added to the outbox. td_receive waits on it with a condition, so a
    // wake-up that finds the outbox empty does no harm.
    std::condition_variable arrived;
    // One queue for every client, told apart by "@client_id". Messages are turned into text when
    // queued, so later changes to the world do not alter what was already said.
    std::deque<std::string> outbox;
    std::map<int, Client> clients;
    int next_client_id = 1;
    // Each entry wraps the TDLib-shaped "user" with script fields beside it, such as "phone",
    // "code", "password" and "email_required". public_user hands out just the inner object, so the
    // script fields do not leak into answers.
    json users = json::array();
    // Positions rather than pointers, because appending to the array can move its elements.
    // Entries are only appended until a reset empties both containers together. Adding an id twice
    // makes the index point to the later entry.
    std::map<std::int64_t, std::size_t> user_index;  // user id -> position in users
    json chats = json::object();  // id (decimal text) -> chat
    std::vector<std::int64_t> chat_order;  // chats in the order added; those without positions are the main list
    // The Telegram user ids of the accounts that see a chat; a chat without an entry is seen by everyone.
    std::map<std::int64_t, std::set<std::int64_t>> owners;
    // Each chat's messages by id, so that paging a long history stays cheap.
    std::map<std::int64_t, std::map<std::int64_t, json>> history;
    // Caps on the sizes of a chat's next getChatHistory answers, one per answer.
    std::map<std::int64_t, std::deque<int>> short_history;
    // Group records by their TDLib id, as getBasicGroup/getSupergroup and their full infos answer them;
    // a missing full info is refused. Supergroup members are served by offset and limit.
    std::map<std::int64_t, json> basic_groups;
    std::map<std::int64_t, json> basic_group_full_infos;
    std::map<std::int64_t, json> supergroups;
    std::map<std::int64_t, json> supergroup_full_infos;
    std::map<std::int64_t, json> supergroup_members;
    // Searched from the front, so the order of the "inject" ops matters when two rules match the
    // same request.
    std::vector<Rule> rules;
    // Chat ids (decimal text) by public username, so that a long list of recipients resolves quickly.
    std::map<std::string, std::string> public_chats;
    // Texts already produced by requests under a "hold" rule, waiting for the "release_held" op.
    std::vector<std::string> held;
    // Everything passed to td_send, logged before any check, with input that is not JSON kept as a
    // plain string. Requests that a rule drops or that name an unknown client are therefore here
    // too.
    json requests = json::array();
    // The last "send_outcome" command as a whole. settle_send and settle_forward read its
    // "outcome" and, for a failure, its "error".
    json send_outcome = {{"outcome", "succeeded"}};
    // Each verdict follows its pending answer after a uniformly random delay in this range (0: at once).
    int send_delay_min_ms = 0;
    // Zero means the verdict is queued within the same td_send call. set_send_delay keeps this at
    // or above the minimum, which the random distribution requires.
    int send_delay_max_ms = 0;
    // Sends whose verdict the "none" outcome withheld, in the order they were answered, until a
    // "release_verdicts" op gives them one.
    struct Withheld {
        int client_id = 0;
        json request;
        json message;
    };
    // Kept with the original request because send_verdict needs it for the journal.
    std::vector<Withheld> withheld;
    // The error of the next verdict, set by a "send_failed" rule.
    std::optional<json> next_send_failure;
    // Shared by pending messages, their final versions, forwarded copies and fill_history, so each
    // generated id is higher than those generated before it. Histories are sorted by id, which
    // makes the generated order the reading order. Messages supplied by a test bring their own
    // ids.
    std::int64_t next_message_id = 1 << 20;
    // fill_history advances this by one per message, so generated messages have rising dates that
    // do not depend on the clock.
    std::int64_t next_history_date = 1'000'000;
    // Ids for files shown as uploading in sent messages. They are not entered in `files`, so
    // downloadFile refuses them unless a test adds a file under the same id.
    std::int64_t next_file_id = 100;
    // The files add_file put on the server, by TDLib file id.
    std::map<std::int64_t, json> files;
    // Per message ("message_extras"): "properties" replacing the defaults, "available_reactions".
    std::map<std::pair<std::int64_t, std::int64_t>, json> message_extras;
    // Every message sendMessage answered as pending, so that a test can address its files.
    json sent = json::array();
    // Every td_execute request, with the id the next client would get, so that a test can tell
    // whether it ran before any client existed.
    json executed = json::array();
};

// Leaked on purpose: TDLib's entry points may be called by threads that outlive static destruction.
World& world() {
    // The language makes the first call thread-safe and runs the initialiser once, so the control
    // thread and the application may race to get here.
    static World* instance = new World();
    return *instance;
}

// The buffer handed out by td_receive and td_execute, really freed by the next call so that a caller
// keeping the pointer reads garbage in tests rather than a lucky stale copy.
// Freed when its thread ends, like TDLib's own per-thread answer: a caller's thread pool comes and goes.
struct ExecuteBuffer {
    // Allocated with malloc by hand_out, so it has to be released with free and not with delete.
    char* text = nullptr;
    ~ExecuteBuffer() { std::free(text); }
};
// One buffer per thread, so an answer of td_execute stays readable on its thread while other
// threads make calls of their own.
thread_local ExecuteBuffer t_execute_buffer;
// A single buffer for the whole process: the next td_receive on any thread ends the life of the
// text returned before. It is replaced while td_receive holds the world lock.
char* g_receive_buffer = nullptr;

// Takes the slot by reference, retires the text in it and stores a copy of the new one. The fake
// keeps ownership: callers must copy what they need before their next call and must not free the
// pointer.
char* hand_out(char*& slot, const std::string& text) {
    if (slot != nullptr) {
        // The old text is overwritten before it is freed, so that a caller reading it too late is
        // likely to see a run of X instead of valid JSON.
        std::memset(slot, 'X', std::strlen(slot));
        std::free(slot);
    }
    slot = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(slot, text.c_str(), text.size() + 1);
    return slot;
}

json error_object(int code, const std::string& message) {
    return {{"@type", "error"}, {"code", code}, {"message", message}};
}

// --- Emitting (world lock held) ----------------------------------------------------------------------

void push(World& w, json object, int client_id) {
    // The parameter is a copy, so the id can be added without touching the caller's object. An
    // "@client_id" already present is replaced.
    object["@client_id"] = client_id;
    w.outbox.push_back(object.dump());
    w.arrived.notify_all();
}

void answer(World& w, const json& request, json object, int client_id) {
    // Returns the caller's "@extra" unchanged, whatever JSON type it has, which is how an answer
    // is matched to its request. Updates go through push directly and so carry none.
    if (request.contains("@extra")) object["@extra"] = request["@extra"];
    push(w, std::move(object), client_id);
}

// Builds the state from the client's current fields, so those must be set first. The WaitEmailCode
// and WaitPassword branches read client.user with value(), which throws unless it is a JSON
// object. States without a branch consist of their "@type" alone.
json auth_state_object(const Client& client) {
    json state = {{"@type", "authorizationState" + client.auth}};
    const auto& user = client.user;
    if (client.auth == "WaitCode") {
        state["code_info"] = {{"@type", "authenticationCodeInfo"},
                              {"phone_number", client.phone},
                              {"type", {{"@type", "authenticationCodeTypeSms"}, {"length", 5}}},
                              {"next_type", nullptr},
                              {"timeout", 0}};
    } else if (client.auth == "WaitEmailAddress") {
        state["allow_apple_id"] = false;
        state["allow_google_id"] = false;
    } else if (client.auth == "WaitEmailCode") {
        state["allow_apple_id"] = false;
        state["allow_google_id"] = false;
        state["code_info"] = {{"@type", "emailAddressAuthenticationCodeInfo"},
                              {"email_address_pattern", user.value("email_pattern", "a***@example.com")},
                              {"length", 6}};
        state["email_address_reset_state"] = nullptr;
    } else if (client.auth == "WaitPassword") {
        state["password_hint"] = user.value("password_hint", "");
        state["has_recovery_email_address"] = false;
        state["has_passport_data"] = false;
        state["recovery_email_address_pattern"] = "";
    } else if (client.auth == "WaitOtherDeviceConfirmation") {
        state["link"] = "tg://login?token=fake-" + std::to_string(client.id) + "-" + std::to_string(client.qr_serial);
    } else if (client.auth == "WaitRegistration") {
        state["terms_of_service"] = {{"@type", "termsOfService"},
                                     {"text", {{"@type", "formattedText"}, {"text", "Terms"}, {"entities", json::array()}}},
                                     {"min_user_age", 0},
                                     {"show_popup", false}};
    } else if (client.auth == "WaitPremiumPurchase") {
        state["store_product_id"] = "premium";
        state["support_email_address"] = "";
        state["support_email_subject"] = "";
    }
    return state;
}

// Announces the state even when it has not changed, which resendAuthenticationCode relies on to
// say "WaitCode" once more. The new state is stored before the update is built because
// auth_state_object reads it from the client.
void set_auth(World& w, Client& client, const std::string& auth) {
    client.auth = auth;
    push(w, {{"@type", "updateAuthorizationState"}, {"authorization_state", auth_state_object(client)}}, client.id);
}

void set_connection(World& w, Client& client, const std::string& connection) {
    client.connection = connection;
    push(w, {{"@type", "updateConnectionState"}, {"state", {{"@type", connection}}}}, client.id);
}

// After the parameters, or when the network comes back: connect unless told there is no network.
void connect(World& w, Client& client) {
    // Without a network one update is sent and the client stays waiting; otherwise "connecting"
    // and "ready" follow each other at once, so a test that wants to stay between them uses the
    // "connection" op.
    if (client.network == "networkTypeNone") {
        set_connection(w, client, "connectionStateWaitingForNetwork");
        return;
    }
    set_connection(w, client, "connectionStateConnecting");
    set_connection(w, client, "connectionStateReady");
}

// Lets numbers be compared however they are written: "+1 (555) 01" and "155501" both become
// "155501".
std::string digits(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') out.push_back(c);
    }
    return out;
}

// A user as TDLib 1.8.67 writes it: the phone number as digits only, "usernames" null or complete, and a
// status.
json public_user(const json& entry) {
    // Works on a copy of the inner user, so the defaults filled in here are not written back to
    // the world.
    json user = entry.value("user", json::object());
    user["@type"] = "user";
    // A phone number inside the user object wins over the entry's own "phone", which is the number
    // sign-in looks for.
    user["phone_number"] = digits(user.contains("phone_number") && user["phone_number"].is_string()
                                      ? user["phone_number"].get<std::string>() : entry.value("phone", ""));
    // A script may name just one of the lists; the missing ones are added empty, so a reader can
    // rely on all of them when "usernames" is not null.
    if (user.contains("usernames") && user["usernames"].is_object()) {
        auto& names = user["usernames"];
        names["@type"] = "usernames";
        for (const char* list : {"active_usernames", "disabled_usernames", "collectible_usernames"}) {
            if (!names.contains(list)) names[list] = json::array();
        }
        if (!names.contains("editable_username")) names["editable_username"] = "";
    } else {
        user["usernames"] = nullptr;
    }
    if (!user.contains("status")) user["status"] = {{"@type", "userStatusEmpty"}};
    return user;
}

// The first entry with the same digits wins. The pointer leads into the users array, so it must
// not be kept across a call that adds a user.
json* find_user_by_phone(World& w, const std::string& phone) {
    for (auto& entry : w.users) {
        if (digits(entry.value("phone", "")) == digits(phone)) return &entry;
    }
    return nullptr;
}

// An entry without a "user" object is still stored and can be found by phone, but not by id.
void add_world_user(World& w, const json& entry) {
    w.users.push_back(entry);
    if (entry.contains("user") && entry["user"].is_object()) {
        w.user_index[entry["user"].value("id", std::int64_t{0})] = w.users.size() - 1;
    }
}

// Null for an unknown id. As with the search by phone, the pointer is good until the next user is
// added.
json* find_user_by_id(World& w, std::int64_t id) {
    const auto it = w.user_index.find(id);
    return it == w.user_index.end() ? nullptr : &w.users[it->second];
}

// The record under `key` of an add_chat command, typed as TDLib types it.
void keep_record(std::map<std::int64_t, json>& records, std::int64_t id, const json& command, const char* key,
                 const char* type) {
    // A missing key leaves an earlier record in place: adding a chat again without "full_info"
    // keeps the full info it had.
    if (!command.contains(key)) return;
    json record = command[key];
    if (record.is_object() && !record.contains("@type")) record["@type"] = type;
    records[id] = record;
}

// --- Sessions on disk: the key, and the user once signed in ---------------------------------------

fs::path session_path(const Client& client) { return fs::path(client.database_directory) / kSessionFile; }

// Null when the file cannot be opened, and a discarded value when it does not hold JSON, since the
// parser is told not to throw. Callers test is_object(), which rules out both.
json read_session(const Client& client) {
    std::ifstream in(session_path(client));
    if (!in) return nullptr;
    return json::parse(in, nullptr, false);
}

// Replaces the whole file, so a caller that wants to keep the stored key must pass it in. Failures
// are not reported; a later read then finds no session.
void write_session(const Client& client, const json& session) {
    std::error_code error;
    fs::create_directories(client.database_directory, error);
    // The stream is a temporary and closes at the end of the statement, so the text has been
    // written out before anything reads the file again.
    std::ofstream(session_path(client)) << session.dump();
}

// The last step of each way to sign in. The session is written before "Ready" is announced, so an
// application that restarts right after seeing "Ready" is recognised by setTdlibParameters.
void signed_in(World& w, Client& client) {
    // Read back first so that the "key" written by setTdlibParameters survives; just the user is
    // replaced.
    auto session = read_session(client);
    if (!session.is_object()) session = json::object();
    session["user"] = client.user;
    write_session(client, session);
    set_auth(w, client, "Ready");
}

// Decides what follows a correct code, and the order of the tests matters: an entry with both
// "premium_required" and "password" stops at the premium state. A null user is tested first
// because value() and the later tests expect an object.
void after_code(World& w, Client& client) {
    if (client.user.is_null()) {
        set_auth(w, client, "WaitRegistration");
    } else if (client.user.value("premium_required", false)) {
        set_auth(w, client, "WaitPremiumPurchase");
    } else if (client.user.contains("password")) {
        set_auth(w, client, "WaitPassword");
    } else {
        signed_in(w, client);
    }
}

// Sends "Closing" and "Closed" and then marks the client closed, so both updates still go out
// while every later request gets error 500. `forget_session` separates "destroy" and "logOut" from
// a plain "close", which leaves the account signed in for the next run.
void close_client(World& w, Client& client, bool forget_session) {
    // With an empty directory the path would be the bare file name in the working directory, where
    // a file that is not this client's could be removed.
    if (forget_session && !client.database_directory.empty()) {
        std::error_code error;
        fs::remove(session_path(client), error);
    }
    set_auth(w, client, "Closing");
    set_auth(w, client, "Closed");
    client.closed = true;
}

json updates_of(const Client& client) {
    json list = json::array();
    list.push_back({{"@type", "updateOption"}, {"name", "version"},
                    {"value", {{"@type", "optionValueString"}, {"value", "1.8.67"}}}});
    list.push_back({{"@type", "updateAuthorizationState"}, {"authorization_state", auth_state_object(client)}});
    // Before the parameters no connection state has been announced, so the snapshot leaves it out
    // as well.
    if (client.auth != "WaitTdlibParameters") {
        list.push_back({{"@type", "updateConnectionState"}, {"state", {{"@type", client.connection}}}});
    }
    return {{"@type", "updates"}, {"updates", list}};
}

// A private chat uses the user's id as its own, so the two ids are equal in the result.
json chat_of_user(const json& user) {
    const auto id = user.value("id", std::int64_t{0});
    // "Ann" with the last name "Lee" gives "Ann Lee"; with an empty last name the title is "Ann"
    // without a trailing space.
    auto title = user.value("first_name", "") + (user.value("last_name", "").empty() ? "" : " " + user.value("last_name", ""));
    return {{"@type", "chat"}, {"id", id}, {"type", {{"@type", "chatTypePrivate"}, {"user_id", id}}}, {"title", title},
            {"notification_settings", {{"@type", "chatNotificationSettings"}, {"mute_for", 0}}}};
}

// Zero when no user is known, for instance after an unknown phone number.
std::int64_t user_id_of(const Client& client) {
    return client.user.is_object() && client.user.contains("user") && client.user["user"].is_object()
               ? client.user["user"].value("id", std::int64_t{0}) : 0;
}

// The gate for requests that name a chat. An unknown chat is not seen, which also protects the
// callers that go on to index w.chats. Having no owners entry means everyone, while an entry with
// an empty set means nobody.
bool sees_chat(const World& w, const Client& client, std::int64_t chat_id) {
    if (!w.chats.contains(std::to_string(chat_id))) return false;
    const auto it = w.owners.find(chat_id);
    return it == w.owners.end() || it->second.contains(user_id_of(client));
}

// TDLib writes 64-bit integers as JSON strings, so both forms are taken. Anything that cannot be
// read as a number counts as 0.
std::int64_t int_value(const json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_string()) {
        try {
            return std::stoll(value.get<std::string>());
        } catch (...) {
        }
    }
    return 0;
}

// The chat as getChat answers it: its newest stored message is its last message.
json chat_object(const World& w, std::int64_t chat_id) {
    // The chat must exist, because indexing a const JSON object does not create a missing key.
    // sees_chat has checked that. The copy keeps "last_message" out of the stored chat, so it
    // cannot go stale there.
    json chat = w.chats[std::to_string(chat_id)];
    const auto it = w.history.find(chat_id);
    // The history is sorted by id, so its last element is the message with the highest id.
    if (it != w.history.end() && !it->second.empty()) chat["last_message"] = it->second.rbegin()->second;
    return chat;
}

// "main" or "archive" for a chatList object (null is the main list).
std::string list_name(const json& list) {
    // Turns the list into a plain key that can be compared and stored: folder 3 becomes "folder3".
    // An unknown class counts as the main list.
    if (!list.is_object()) return "main";
    const auto type = list.value("@type", "");
    if (type == "chatListArchive") return "archive";
    if (type == "chatListFolder") return "folder" + std::to_string(list.value("chat_folder_id", 0));
    return "main";
}

// The chat's order in a list, or nothing when it has no position there. A chat added without positions
// belongs to the main list, behind every positioned chat, in the order added.
std::optional<std::int64_t> position_in(const json& chat, const std::string& list) {
    // Zero is a real order and differs from "nothing", which leaves the chat out of the list. An
    // unpositioned chat is therefore absent from the archive and the folders.
    if (!chat.contains("positions") || !chat["positions"].is_array()) {
        return list == "main" ? std::optional<std::int64_t>(0) : std::nullopt;
    }
    for (const auto& position : chat["positions"]) {
        // "order" may be a string or a number; "7" gives 7. The first entry for the list is the
        // one used.
        if (list_name(position.value("list", json(nullptr))) == list) return int_value(position.value("order", json(0)));
    }
    return std::nullopt;
}

// Stores under the message's id, so a second message with the same id replaces the first.
// "chat_id" is always overwritten to agree with the history the message is put in.
void store_message(World& w, std::int64_t chat_id, json message) {
    message["chat_id"] = chat_id;
    // A message without an integer id is filed under 0, so such messages replace one another
    // within a chat.
    const auto id = message.contains("id") && message["id"].is_number_integer() ? message["id"].get<std::int64_t>() : 0;
    w.history[chat_id][id] = std::move(message);
}

// updateNewMessage and updateChatLastMessage to every signed-in client that sees the chat.
void announce_message(World& w, std::int64_t chat_id, const json& message, std::optional<int> only_client = {}) {
    // Walks the clients in id order and skips those that are closed, not signed in or unable to
    // see the chat.
    for (auto& [id, client] : w.clients) {
        if (client.closed || client.auth != "Ready" || !sees_chat(w, client, chat_id)) continue;
        // Sends and forwards pass their own client's id here, so other clients that see the chat
        // are not told about a message that is still pending.
        if (only_client && *only_client != id) continue;
        push(w, {{"@type", "updateNewMessage"}, {"message", message}}, id);
        const auto& chat = w.chats[std::to_string(chat_id)];
        push(w, {{"@type", "updateChatLastMessage"}, {"chat_id", chat_id}, {"last_message", message},
                 {"positions", chat.value("positions", json::array())}}, id);
    }
}

// The cast matters: tolower is undefined for negative values, which bytes above 127 can be when
// char is signed. It works byte by byte, so it does not fold letters that take several UTF-8
// bytes.
std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The words searchChatMessages looks through: the text of a text message, else the caption, else
// nothing.
std::string message_text(const json& message) {
    if (!message.contains("content") || !message["content"].is_object()) return "";
    const auto& content = message["content"];
    for (const char* key : {"text", "caption"}) {
        if (content.contains(key) && content[key].is_object() && content[key].contains("text") &&
            content[key]["text"].is_string()) {
            return content[key]["text"].get<std::string>();
        }
    }
    return "";
}

// A local file TDLib is about to upload: known locally, nothing on the server yet.
json local_file(World& w, const json& input) {
    // Uses up a file id even when no path is given, so each file shown in a sent message has its
    // own id.
    const auto path = input.is_object() ? input.value("path", "") : std::string();
    return {{"@type", "file"},
            {"id", w.next_file_id++},
            {"size", 0},
            {"expected_size", 0},
            {"local", {{"@type", "localFile"}, {"path", path}, {"is_downloading_completed", true}}},
            {"remote", {{"@type", "remoteFile"}, {"id", ""}, {"unique_id", ""}, {"is_uploading_active", true},
                        {"is_uploading_completed", false}, {"uploaded_size", 0}}}};
}

// The message content TDLib shows for an input message content.
json sent_content(World& w, const json& input) {
    // The result is what the sending client sees in the pending message, and the final message
    // keeps it. Wrapper objects are reduced to the fields filled in here, so sizes, durations and
    // the like do not appear.
    const auto type = input.value("@type", "");
    const auto caption = input.value("caption", json{{"@type", "formattedText"}, {"text", ""}, {"entities", json::array()}});
    // The same key is used at two levels: input["photo"] is the wrapper and its own "photo" is the
    // input file. Without a wrapper the result is a file with an empty path.
    auto inner_file = [&](const char* key) {
        return input.contains(key) && input[key].is_object() ? local_file(w, input[key].value(key, json(nullptr)))
                                                              : local_file(w, nullptr);
    };
    if (type == "inputMessagePhoto") {
        return {{"@type", "messagePhoto"},
                {"photo", {{"@type", "photo"}, {"sizes", json::array({{{"@type", "photoSize"}, {"type", "x"},
                                                                        {"photo", inner_file("photo")}}})}}},
                {"caption", caption}};
    }
    if (type == "inputMessageVideo") {
        return {{"@type", "messageVideo"}, {"video", {{"@type", "video"}, {"video", inner_file("video")}}}, {"caption", caption}};
    }
    if (type == "inputMessageAnimation") {
        return {{"@type", "messageAnimation"}, {"animation", {{"@type", "animation"}, {"animation", inner_file("animation")}}},
                {"caption", caption}};
    }
    if (type == "inputMessageAudio") {
        return {{"@type", "messageAudio"}, {"audio", {{"@type", "audio"}, {"audio", inner_file("audio")}}}, {"caption", caption}};
    }
    if (type == "inputMessageDocument") {
        return {{"@type", "messageDocument"}, {"document", {{"@type", "document"}, {"document", inner_file("document")}}},
                {"caption", caption}};
    }
    // Other input types end here too and are shown as text, taken from the input's "text" or left
    // as an empty object.
    return {{"@type", "messageText"}, {"text", input.value("text", json::object())}};
}

// --- Files ------------------------------------------------------------------------------------------

// The folder TDLib keeps a downloaded file of this name in, below its files directory.
std::string kind_folder(const std::string& name) {
    // Goes by the part after the last dot, ignoring case: "Trip.JPG" belongs in "photos",
    // "clip.mov" in "videos", and a name without a dot in "documents".
    const auto dot = name.rfind('.');
    const auto extension = dot == std::string::npos ? std::string() : lowered(name.substr(dot + 1));
    if (extension == "jpg" || extension == "jpeg" || extension == "png" || extension == "webp") return "photos";
    if (extension == "mp4" || extension == "mov") return "videos";
    return "documents";
}

// The file's content: deterministic bytes, so a test can rebuild what any copy must hold.
std::string file_bytes(std::int64_t file_id, std::int64_t size) {
    // A negative size is treated as zero, since it could not be turned into a string length.
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const auto at = static_cast<std::int64_t>(k);
        // For file 20 the first byte is 2620 & 0xFF = 60, the second is 67 and byte 251 is 4378 &
        // 0xFF = 26. The division by 251 keeps the pattern from repeating every 256 bytes, so a
        // block written at the wrong offset shows up.
        bytes[k] = static_cast<char>((file_id * 131 + at * 7 + at / 251) & 0xFF);
    }
    return bytes;
}

// A file is active while it is neither complete nor fully present. The remote part always says
// uploaded, because these files stand for ones already on the server.
json file_object(std::int64_t id, std::int64_t size, const std::string& path, bool completed, std::int64_t downloaded) {
    return {{"@type", "file"},
            {"id", id},
            {"size", size},
            {"expected_size", size},
            {"local", {{"@type", "localFile"}, {"path", path}, {"can_be_downloaded", true}, {"can_be_deleted", true},
                       {"is_downloading_active", !completed && downloaded < size}, {"is_downloading_completed", completed},
                       {"download_offset", 0}, {"downloaded_prefix_size", downloaded}, {"downloaded_size", downloaded}}},
            {"remote", {{"@type", "remoteFile"}, {"id", "remote-" + std::to_string(id)}, {"unique_id", "u" + std::to_string(id)},
                        {"is_uploading_active", false}, {"is_uploading_completed", true}, {"uploaded_size", size}}}};
}

// downloadFile, synchronous only: the bytes are written under the client's files directory, one
// updateFile reports the download half done, and the answer is the file as the download ended
// ("complete", "incomplete" with half of it, or "no_path" with no local path at all).
void download_file(World& w, Client& client, const json& request) {
    // The disk work happens under the world lock, so other requests wait until the file is
    // written. Everything is queued before td_send returns.
    const auto id = request.value("file_id", std::int64_t{0});
    const auto found = w.files.find(id);
    if (found == w.files.end()) return answer(w, request, error_object(400, "Invalid file identifier"), client.id);
    if (!request.value("synchronous", false)) {
        return answer(w, request, error_object(400, "The fake serves synchronous downloads only"), client.id);
    }
    // Never the working directory: a client started without its parameters has nowhere to write.
    if (client.files_directory.empty()) return answer(w, request, error_object(400, "No files directory"), client.id);
    // The name decides the folder: "file_20.jpg" ends up in "photos" below the files directory.
    const auto& entry = found->second;
    const auto size = entry.value("size", std::int64_t{0});
    const auto outcome = entry.value("outcome", "complete");
    const auto name = entry.value("name", "file_" + std::to_string(id));
    const auto folder = fs::path(client.files_directory) / kind_folder(name);
    const auto path = folder / name;
    const bool complete = outcome == "complete";
    // Integer halves round down: of 101 bytes an unfinished download writes 50.
    const auto written = complete ? size : size / 2;
    std::error_code error;
    // Errors are collected instead of thrown, so an unusable directory does not end the call.
    fs::create_directories(folder, error);
    // As TDLib, a file downloaded whole stays as it is: a second download finds it done.
    const bool done_before = complete && fs::is_regular_file(path, error) &&
                             fs::file_size(path, error) == static_cast<std::uintmax_t>(size);
    // Other outcomes are written again each time, cut to half. Only a whole file of the expected
    // size is left untouched, which also keeps its modification time.
    if (!done_before) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << file_bytes(id, size).substr(0, static_cast<std::size_t>(written));
    }
    // The progress update goes out before the answer, even when the file was already there, so a
    // caller sees the same order each time.
    push(w, {{"@type", "updateFile"}, {"file", file_object(id, size, path.string(), false, size / 2)}}, client.id);
    answer(w, request, file_object(id, size, outcome == "no_path" ? std::string() : path.string(), outcome != "incomplete", written),
           client.id);
}

// add_file: {"file_id": N, "name": "file_20.jpg", "size": S, "outcome": "complete"|"incomplete"|"no_path"}.
json add_file(World& w, const json& command) {
    // The outcome is checked here so that a misspelt one fails the test's own command instead of
    // changing a later download. Adding an id again replaces the earlier file.
    const auto outcome = command.value("outcome", "complete");
    if (outcome != "complete" && outcome != "incomplete" && outcome != "no_path") {
        return {{"ok", false}, {"error", "unknown outcome " + outcome}};
    }
    const auto id = command.value("file_id", std::int64_t{0});
    w.files[id] = {{"name", command.value("name", "file_" + std::to_string(id))},
                   {"size", command.value("size", std::int64_t{0})},
                   {"outcome", outcome}};
    return {{"ok", true}};
}

// The chat a public username names, when the index still agrees with the chat itself; null otherwise
// (the caller then searches every chat, as before the index).
const json* public_chat(World& w, const std::string& username) {
    // The index may be behind the chats, so an entry is checked twice. The chat has to exist
    // before it is indexed, because indexing a missing key of a non-const JSON object would create
    // it.
    const auto entry = w.public_chats.find(username);
    if (username.empty() || entry == w.public_chats.end() || !w.chats.contains(entry->second)) return nullptr;
    const auto& chat = w.chats[entry->second];
    // A chat added again under a new username leaves its old name in the index; this comparison
    // keeps the old name from finding it.
    return chat.value("username", "") == username ? &chat : nullptr;
}

void index_public_chat(World& w, const std::string& id) {
    // If two chats claim one username, the one added last is found through the index.
    const auto username = w.chats[id].value("username", "");
    if (!username.empty()) w.public_chats[username] = id;
}

// --- Campaign sending: journal, delays, injected failures, Markdown ---------------------------------

// The units TDLib counts entity offsets in: UTF-16 code units of the UTF-8 text.
std::int64_t utf16_units(const std::string& text) {
    std::int64_t units = 0;
    for (unsigned char c : text) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. A lead byte from
        // 0xF0 up starts a four-byte character, which takes two UTF-16 units: "a" counts 1, a
        // two-byte letter 1 and a four-byte emoji 2.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// TDLib 1.8.67's parseMarkdown (the human-friendly form) for what campaigns use: **bold**, __italic__,
// `code` and [text](url), with offsets in UTF-16 units; markup it cannot close stays as text.
json parse_markdown(const json& formatted) {
    // Makes one pass from left to right, copying text into `out` and measuring entity offsets
    // there, so removed markup does not shift them. Entities already in the input are ignored, and
    // anything that is not an object is read as empty text.
    const std::string text = formatted.is_object() ? formatted.value("text", std::string()) : std::string();
    std::string out;
    json entities = json::array();
    // Drops empty entities: "****" closes at once and leaves neither text nor an entity.
    auto entity = [&](std::int64_t offset, std::int64_t length, json type) {
        if (length > 0) entities.push_back({{"@type", "textEntity"}, {"offset", offset}, {"length", length}, {"type", type}});
    };
    std::size_t i = 0;
    while (i < text.size()) {
        bool matched = false;
        // At most one marker applies at a position, and the closing one is the nearest that
        // follows.
        for (const auto& [marker, kind] : {std::pair<std::string, std::string>{"**", "textEntityTypeBold"},
                                           {"__", "textEntityTypeItalic"}, {"`", "textEntityTypeCode"}}) {
            if (text.compare(i, marker.size(), marker) != 0) continue;
            const auto close = text.find(marker, i + marker.size());
            // An unclosed marker leaves `matched` false, so its characters are copied below as
            // ordinary text: "**a" comes out unchanged.
            if (close == std::string::npos) break;
            const auto inner = text.substr(i + marker.size(), close - i - marker.size());
            // Measured before the inner text is appended, so this is where the entity starts in
            // the output.
            const auto offset = utf16_units(out);
            // Bold and italic may hold links and code; code holds plain text.
            json nested = kind == "textEntityTypeCode" ? json{{"text", inner}, {"entities", json::array()}}
                                                       : parse_markdown({{"text", inner}});
            // Inner offsets count from the start of the inner text and have to be moved. In "ab
            // **c `d`**" the inner text is "c d" with code at 2; after "ab " it lies at 5, and the
            // bold entity covers 3 to 6. Inner entities are listed before the one around them.
            for (auto e : nested["entities"]) {
                e["offset"] = e["offset"].get<std::int64_t>() + offset;
                entities.push_back(e);
            }
            out += nested["text"].get<std::string>();
            entity(offset, utf16_units(out) - offset, {{"@type", kind}});
            i = close + marker.size();
            matched = true;
            break;
        }
        if (matched) continue;
        // A link needs both "](" and a later ")"; without them the bracket is copied as text. The
        // address ends at the first ")" after "](", and the label is taken literally, without
        // looking for markup in it.
        if (text[i] == '[') {
            const auto middle = text.find("](", i + 1);
            const auto end = middle == std::string::npos ? std::string::npos : text.find(')', middle + 2);
            if (end != std::string::npos) {
                const auto label = text.substr(i + 1, middle - i - 1);
                const auto offset = utf16_units(out);
                out += label;
                entity(offset, utf16_units(label), {{"@type", "textEntityTypeTextUrl"}, {"url", text.substr(middle + 2, end - middle - 2)}});
                i = end + 1;
                continue;
            }
        }
        // Copies a single byte. The markers are ASCII, so none can match inside a multi-byte
        // character and the bytes of one stay together.
        out.push_back(text[i++]);
    }
    return {{"@type", "formattedText"}, {"text", out}, {"entities", entities}};
}

// A rule with a content type does not match a request that lacks "input_message_content", so such
// a rule has an effect on sends only.
bool rule_content_matches(const Rule& rule, const json& request) {
    if (rule.content.empty()) return true;
    const auto* content = request.contains("input_message_content") ? &request["input_message_content"] : nullptr;
    return content != nullptr && content->is_object() && content->value("@type", "") == rule.content;
}

json set_send_delay(World& w, const json& command) {
    // The limits are put in order here: "min_ms" 200 alone gives a fixed delay of 200, "max_ms"
    // 500 alone gives 0 to 500, and a command with neither goes back to immediate verdicts.
    w.send_delay_min_ms = std::max(0, command.value("min_ms", 0));
    w.send_delay_max_ms = std::max(w.send_delay_min_ms, command.value("max_ms", 0));
    return {{"ok", true}};
}

// One line per message reported as sent, made durable before the verdict leaves, so that it survives
// the application being killed right after.
void journal_sent(const json& request, const json& final_message) {
    // An unset or empty variable turns the journal off. It is read on each call, not remembered.
    const char* path = std::getenv("QP_FAKE_TDLIB_SEND_JOURNAL");
    if (path == nullptr || *path == '\0') return;
    const auto input = request.value("input_message_content", json::object());
    const auto type = input.value("@type", "");
    static const std::map<std::string, std::pair<std::string, std::string>> kinds = {
        {"inputMessageText", {"text", ""}},           {"inputMessagePhoto", {"photo", "photo"}},
        {"inputMessageAnimation", {"animation", "animation"}}, {"inputMessageVideo", {"video", "video"}},
        {"inputMessageAudio", {"audio", "audio"}},    {"inputMessageDocument", {"document", "document"}}};
    // An unknown content type is journaled under its own class name. Its empty second part matches
    // no field, so its path comes out as null.
    const auto kind = kinds.contains(type) ? kinds.at(type) : std::pair<std::string, std::string>{type, ""};
    json line = {{"chat_id", final_message.value("chat_id", std::int64_t{0})}, {"kind", kind.first}};
    if (kind.first == "text") {
        line["text"] = input.contains("text") && input["text"].is_object() ? input["text"].value("text", "") : "";
        line["path"] = nullptr;
    } else {
        line["text"] = input.contains("caption") && input["caption"].is_object() ? input["caption"].value("text", "") : "";
        const auto& holder = input.contains(kind.second) ? input[kind.second] : json(nullptr);
        const auto file = holder.is_object() && holder.contains(kind.second) ? holder[kind.second] : json(nullptr);
        // The path sits two levels down, input["photo"]["photo"]["path"] for a photo, the same
        // nesting sent_content unwraps.
        line["path"] = file.is_object() && file.contains("path") ? file["path"] : json(nullptr);
    }
    line["message_id"] = final_message.value("id", std::int64_t{0});
    // The line and its newline are built as one string and handed over in one write, so a reader
    // does not depend on several writes having succeeded.
    const auto text = line.dump() + "\n";
    // Append mode puts each line at the current end of the file, so a restarted application adds
    // to the journal of the run before.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Without the file there is no journal line, but the verdict still goes out.
    if (fd < 0) return;
    (void)!::write(fd, text.data(), text.size());
    ::fsync(fd);
    ::close(fd);
}

// Telegram's verdict on a pending message (world lock held).
void send_verdict(World& w, int client_id, const json& request, const json& message, const json& outcome) {
    // Ends the pending stage. The message gets a new id in either case, and "old_message_id" ties
    // it to the pending one: pending 1048576 may become 1048577 or higher. Success also puts it in
    // the chat's history.
    const auto chat_id = message.value("chat_id", std::int64_t{0});
    const auto pending_id = message.value("id", std::int64_t{0});
    json final_message = message;
    final_message["id"] = w.next_message_id++;
    final_message.erase("sending_state");
    if (outcome.value("outcome", "succeeded") == "failed") {
        const auto error = outcome.value("error", error_object(400, "PEER_ID_INVALID"));
        final_message["sending_state"] = {{"@type", "messageSendingStateFailed"}, {"error", error}};
        push(w, {{"@type", "updateMessageSendFailed"}, {"message", final_message}, {"old_message_id", pending_id},
                 {"error", error}}, client_id);
        // A failed message is not stored, so getChatHistory does not show it, and it gets no
        // journal line.
        return;
    }
    // The order is store, journal, announce: by the time the success update can be received, the
    // history and the journal already hold the message.
    store_message(w, chat_id, final_message);
    journal_sent(request, final_message);
    push(w, {{"@type", "updateMessageSendSucceeded"}, {"message", final_message}, {"old_message_id", pending_id}},
         client_id);
}

// After the pending answer: the verdict now, later (send_delay), or never ("none").
void settle_send(World& w, int client_id, const json& request, const json& message) {
    // Works on a copy, so a one-time failure set by a rule overrides the standing outcome for this
    // send alone. It does so even when the standing outcome is "none".
    json outcome = w.send_outcome;
    if (w.next_send_failure) {
        outcome = {{"outcome", "failed"}, {"error", *w.next_send_failure}};
        w.next_send_failure.reset();
    }
    if (outcome.value("outcome", "succeeded") == "none") {
        // Nothing is sent now; the message stays pending for the client until "release_verdicts"
        // picks it up.
        w.withheld.push_back({client_id, request, message});
        return;
    }
    // The verdict follows the pending message within the same hold of the lock, so no other
    // message comes between them.
    if (w.send_delay_max_ms <= 0) return send_verdict(w, client_id, request, message, outcome);
    // Shared by all sends without a lock of its own; the world lock held by the caller protects
    // it.
    static std::mt19937 generator(std::random_device{}());
    const int delay = std::uniform_int_distribution<int>(w.send_delay_min_ms, w.send_delay_max_ms)(generator);
    // The thread outlives this call, so it takes copies and locks the world again only after
    // sleeping. The outcome is fixed at sending time, so a later "send_outcome" does not change
    // it. Each send draws its own delay, so verdicts can arrive in a different order from the
    // sends.
    std::thread([client_id, request, message, outcome, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        auto& world_now = world();
        std::lock_guard lock(world_now.mutex);
        if (world_now.clients.contains(client_id)) send_verdict(world_now, client_id, request, message, outcome);
    }).detach();
}

// Declared early because fail_next_send runs the normal handling before its definition appears.
void handle_request(World& w, Client& client, const json& request);

// A "send_failed" rule: the pending answer as usual, then updateMessageSendFailed with the rule's error.
void fail_next_send(World& w, Client& client, const json& request, const json& error) {
    // The failure has to be set before the request is handled, because settle_send reads it within
    // that call.
    w.next_send_failure = error.is_null() ? error_object(429, "Too Many Requests: retry after 2") : error;
    handle_request(w, client, request);
    // Needed when the request was refused before reaching settle_send, for example for an unknown
    // chat. Otherwise the failure would strike the next send instead.
    w.next_send_failure.reset();
}

// --- Requests ---------------------------------------------------------------------------------------

bool signed_in_only(const std::string& type) {
    // Separates the two refusals: a request listed here gets 401 before sign-in, while an unknown
    // one gets the "not supported" error. The other chat actions are checked by handle_chat_action
    // itself.
    static const std::vector<std::string> types = {
        "getMe",         "getUser",           "getChat",        "sendMessage",           "searchPublicChat",
        "createPrivateChat", "deleteMessages", "loadChats",     "getChats",              "getBasicGroup",
        "getChatHistory", "searchChatMessages", "downloadFile",
        "getBasicGroupFullInfo", "getSupergroup", "getSupergroupFullInfo", "getSupergroupMembers", "getContacts"};
    return std::find(types.begin(), types.end(), type) != types.end();
}

// --- Chat actions: edits, deletes, forwards, reading, mutes, pins and reactions --------------------------

// The content types whose words are a caption; with text, the kinds an outgoing message may be edited in.
bool editable_content(const json& message) {
    static const std::set<std::string> types = {"messageText",     "messagePhoto",     "messageVideo",
                                                "messageAudio",    "messageDocument",  "messageAnimation",
                                                "messageVoiceNote"};
    return message.contains("content") && message["content"].is_object() &&
           types.contains(message["content"].value("@type", ""));
}

// Looks up without creating an empty history for the chat. The pointer leads to the stored
// message, so changes made through it are seen by later requests. It stays valid while other
// messages are added, until this one is removed.
json* stored_message(World& w, std::int64_t chat_id, std::int64_t message_id) {
    auto chat = w.history.find(chat_id);
    if (chat == w.history.end()) return nullptr;
    auto it = chat->second.find(message_id);
    return it == chat->second.end() ? nullptr : &it->second;
}

const json* message_extra(const World& w, std::int64_t chat_id, std::int64_t message_id, const char* key) {
    const auto it = w.message_extras.find({chat_id, message_id});
    if (it == w.message_extras.end() || !it->second.contains(key)) return nullptr;
    return &it->second[key];
}

// What TDLib lets the account do with a message: its own may be edited and deleted for everybody, anybody's
// may be deleted for the account, pinned and forwarded. A "message_extras" control op replaces this wholly.
json message_properties(const World& w, std::int64_t chat_id, const json& message) {
    json properties = {{"@type", "messageProperties"}};
    // With a replacement, rights the script did not name are missing, and the callers read a
    // missing right as false: giving just "can_be_pinned" makes the message impossible to edit or
    // forward.
    if (const auto* given = message_extra(w, chat_id, message.value("id", std::int64_t{0}), "properties")) {
        for (const auto& [key, value] : given->items()) properties[key] = value;
        return properties;
    }
    const bool outgoing = message.value("is_outgoing", false);
    properties["can_be_edited"] = outgoing && editable_content(message);
    properties["can_be_deleted_for_all_users"] = outgoing;
    properties["can_be_deleted_only_for_self"] = true;
    properties["can_be_pinned"] = true;
    properties["can_be_forwarded"] = true;
    return properties;
}

// Used when the test gave the message no "available_reactions" of its own.
json default_available_reactions() {
    auto reaction = [](const char* emoji) {
        return json{{"@type", "availableReaction"},
                    {"type", {{"@type", "reactionTypeEmoji"}, {"emoji", emoji}}},
                    {"needs_premium", false}};
    };
    return {{"@type", "availableReactions"},
            {"top_reactions", json::array({reaction("\xF0\x9F\x91\x8D"), reaction("\xE2\x9D\xA4\xEF\xB8\x8F")})},
            {"recent_reactions", json::array()},
            {"popular_reactions", json::array()},
            {"allow_custom_emoji", false},
            {"are_tags", false},
            {"unavailability_reason", nullptr}};
}

// The account's own reaction added to or taken from a message's interaction info.
void change_reaction(json& message, const json& type, bool add) {
    // Builds the missing levels first, so the code below can count on a list. A message nobody has
    // viewed may have none of this.
    if (!message.contains("interaction_info") || !message["interaction_info"].is_object()) {
        message["interaction_info"] = {{"@type", "messageInteractionInfo"}, {"view_count", 0}, {"forward_count", 0},
                                       {"reply_info", nullptr}, {"reactions", nullptr}};
    }
    auto& info = message["interaction_info"];
    if (!info.contains("reactions") || !info["reactions"].is_object()) {
        info["reactions"] = {{"@type", "messageReactions"}, {"reactions", json::array()}, {"are_tags", false},
                             {"paid_reactors", json::array()}, {"can_get_added_reactions", false}};
    }
    auto& list = info["reactions"]["reactions"];
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)["type"] != type) continue;
        // Adding a reaction already chosen, or removing one that was not, changes nothing, so
        // repeating a request does not count twice.
        if ((*it).value("is_chosen", false) == add) return;
        (*it)["is_chosen"] = add;
        (*it)["total_count"] = (*it).value("total_count", 0) + (add ? 1 : -1);
        // A reaction nobody holds any more leaves the list: taking the account's own away from a
        // count of 1 removes the entry, from 3 it leaves 2.
        if ((*it)["total_count"].get<int>() <= 0) list.erase(it);
        return;
    }
    // Removing a reaction the message does not have is accepted without effect.
    if (!add) return;
    list.push_back({{"@type", "messageReaction"}, {"type", type}, {"total_count", 1}, {"is_chosen", true},
                    {"used_sender_id", nullptr}, {"recent_sender_ids", json::array()}});
}

// The verdict on a pending forwarded copy, as the "send_outcome" op sets it for sends.
void settle_forward(World& w, const Client& client, std::int64_t chat_id, const json& pending) {
    // Follows the standing outcome only: delays, one-time failures and the journal belong to
    // settle_send and do not apply to forwards.
    const auto outcome = w.send_outcome.value("outcome", "succeeded");
    // The copy stays pending. It is not put among the withheld sends, so "release_verdicts" does
    // not settle it.
    if (outcome == "none") return;
    json final_message = pending;
    final_message["id"] = w.next_message_id++;
    final_message.erase("sending_state");
    const auto old_id = pending.value("id", std::int64_t{0});
    if (outcome == "failed") {
        const auto error = w.send_outcome.value("error", error_object(400, "PEER_ID_INVALID"));
        final_message["sending_state"] = {{"@type", "messageSendingStateFailed"}, {"error", error}};
        push(w, {{"@type", "updateMessageSendFailed"}, {"message", final_message}, {"old_message_id", old_id},
                 {"error", error}}, client.id);
        return;
    }
    store_message(w, chat_id, final_message);
    push(w, {{"@type", "updateMessageSendSucceeded"}, {"message", final_message}, {"old_message_id", old_id}},
         client.id);
}

void forward_messages(World& w, Client& client, const json& request) {
    // Both chats must be visible to the client. The copies are built first, then the answer is
    // sent, then each copy is announced and settled.
    const auto chat_id = request.value("chat_id", std::int64_t{0});
    const auto from_chat_id = request.value("from_chat_id", std::int64_t{0});
    if (!sees_chat(w, client, chat_id) || !sees_chat(w, client, from_chat_id)) {
        return answer(w, request, error_object(400, "Chat not found"), client.id);
    }
    json copies = json::array();
    std::vector<json> pending;
    for (const auto& id : request.value("message_ids", json::array())) {
        const auto* original = stored_message(w, from_chat_id, id.get<std::int64_t>());
        if (original == nullptr || !message_properties(w, from_chat_id, *original).value("can_be_forwarded", false)) {
            // A null keeps the place of a message that is missing or may not be forwarded, so the
            // answer lines up with "message_ids". For ids 5, 6 and 7 with 6 missing, the second
            // element is null.
            copies.push_back(nullptr);
            continue;
        }
        json copy = *original;
        copy["id"] = w.next_message_id++;
        copy["chat_id"] = chat_id;
        copy["is_outgoing"] = true;
        copy["is_pinned"] = false;
        copy["date"] = static_cast<std::int64_t>(std::time(nullptr));
        copy["sender_id"] = {{"@type", "messageSenderUser"}, {"user_id", user_id_of(client)}};
        // Names the sender of the original, or 0 when that was not a user. The original's own date
        // is kept here, while the copy's "date" is the time of forwarding.
        copy["forward_info"] = {{"@type", "messageForwardInfo"},
                                {"origin", {{"@type", "messageOriginUser"},
                                            {"sender_user_id", original->contains("sender_id") &&
                                                                       (*original)["sender_id"].is_object()
                                                                   ? (*original)["sender_id"].value("user_id", std::int64_t{0})
                                                                   : std::int64_t{0}}}},
                                {"date", original->value("date", std::int64_t{0})},
                                {"source", nullptr},
                                {"public_service_announcement_type", ""}};
        // The copy starts without the original's views and reactions.
        copy.erase("interaction_info");
        copy["sending_state"] = {{"@type", "messageSendingStatePending"}, {"sending_id", 0}};
        copies.push_back(copy);
        pending.push_back(copy);
    }
    // The answer precedes the updates, so the caller knows the pending ids before a verdict refers
    // to them as "old_message_id".
    answer(w, request, {{"@type", "messages"}, {"total_count", copies.size()}, {"messages", copies}}, client.id);
    for (const auto& copy : pending) {
        announce_message(w, chat_id, copy, client.id);
        settle_forward(w, client, chat_id, copy);
    }
}

// The requests of the chat workspace's actions. False when the request is none of them.
bool handle_chat_action(World& w, Client& client, const json& request) {
    static const std::set<std::string> types = {
        "getMessage",       "getMessageProperties", "editMessageText", "editMessageCaption", "forwardMessages",
        "deleteMessages",   "viewMessages",         "sendChatAction",  "openChat",           "closeChat",
        "setChatNotificationSettings", "toggleChatIsPinned", "pinChatMessage", "unpinChatMessage",
        "getMessageAvailableReactions", "addMessageReaction", "removeMessageReaction"};
    const auto type = request["@type"].get<std::string>();
    if (!types.contains(type)) return false;
    auto ok = [&] { answer(w, request, {{"@type", "ok"}}, client.id); };
    auto refuse = [&](int code, const std::string& message) {
        answer(w, request, error_object(code, message), client.id);
    };
    // The comma expression sends the refusal and then returns true, because a refused action has
    // been handled as well and must not be answered a second time by handle_request.
    if (client.auth != "Ready") return refuse(401, "Unauthorized"), true;
    // Handled before the common chat check because it has two chats to check and does so itself.
    if (type == "forwardMessages") return forward_messages(w, client, request), true;
    const auto chat_id = request.value("chat_id", std::int64_t{0});
    if (!sees_chat(w, client, chat_id)) return refuse(400, "Chat not found"), true;
    // A reference into the world, present because sees_chat found it. Read state, mutes and pins
    // are kept per chat and not per account, so accounts sharing a chat share them, though just
    // the asking client is told.
    auto& chat = w.chats[std::to_string(chat_id)];

    // Accepted so that the application can call them, with no effect on the world.
    if (type == "sendChatAction" || type == "openChat" || type == "closeChat") return ok(), true;
    if (type == "viewMessages") {
        // Without "force_read" the request is answered but the read state stays as it was.
        if (request.value("force_read", false)) {
            const std::int64_t before = chat.value("last_read_inbox_message_id", std::int64_t{0});
            // Starts from the stored position, so it cannot move backwards: with 50 stored,
            // viewing 40 leaves 50, and viewing 40 and 60 gives 60.
            std::int64_t last = before;
            for (const auto& id : request.value("message_ids", json::array())) last = std::max(last, id.get<std::int64_t>());
            // As TDLib, the read state is announced only when it changes: viewing what is already read
            // tells nothing, or a page that reloads on the update would mark it read again forever.
            const bool changed = last != before || chat.value("unread_count", 0) != 0;
            chat["unread_count"] = 0;
            chat["last_read_inbox_message_id"] = last;
            if (changed) {
                push(w, {{"@type", "updateChatReadInbox"}, {"chat_id", chat_id}, {"last_read_inbox_message_id", last},
                         {"unread_count", 0}}, client.id);
            }
        }
        return ok(), true;
    }
    if (type == "setChatNotificationSettings") {
        chat["notification_settings"] = request["notification_settings"];
        push(w, {{"@type", "updateChatNotificationSettings"}, {"chat_id", chat_id},
                 {"notification_settings", chat["notification_settings"]}}, client.id);
        return ok(), true;
    }
    if (type == "toggleChatIsPinned") {
        const auto list = list_name(request.value("chat_list", json(nullptr)));
        // A chat without positions belongs to the main list only, so pinning it elsewhere is
        // refused. Here it gets an explicit position with order 0, the value position_in assumed
        // for it, so its place in getChats does not change.
        if (!chat.contains("positions") || !chat["positions"].is_array()) {
            if (list != "main") return refuse(400, "Chat not found"), true;
            chat["positions"] = json::array({{{"@type", "chatPosition"}, {"list", {{"@type", "chatListMain"}}},
                                              {"order", "0"}, {"is_pinned", false}, {"source", nullptr}}});
        }
        for (auto& position : chat["positions"]) {
            if (list_name(position.value("list", json(nullptr))) != list) continue;
            // Pinning sets the flag and leaves "order" alone, so a test that expects the chat to
            // move has to script the new order itself.
            position["is_pinned"] = request.value("is_pinned", false);
            push(w, {{"@type", "updateChatPosition"}, {"chat_id", chat_id}, {"position", position}}, client.id);
            return ok(), true;
        }
        return refuse(400, "Chat not found"), true;
    }
    if (type == "deleteMessages") {
        json removed = json::array();
        for (const auto& id : request.value("message_ids", json::array())) {
            // Only ids that were really there are reported, and an id given twice is reported once
            // because the second erase finds nothing. If none was there, no update is sent, but
            // the request still succeeds.
            if (w.history[chat_id].erase(id.get<std::int64_t>()) > 0) removed.push_back(id);
        }
        if (!removed.empty()) {
            push(w, {{"@type", "updateDeleteMessages"}, {"chat_id", chat_id}, {"message_ids", removed},
                     {"is_permanent", true}, {"from_cache", false}}, client.id);
        }
        return ok(), true;
    }

    // From here on each action concerns one stored message. A message still pending is not in the
    // history and so is not found.
    const auto message_id = request.value("message_id", std::int64_t{0});
    auto* message = stored_message(w, chat_id, message_id);
    if (message == nullptr) {
        // getMessage answers a message it cannot find as TDLib answers an empty result.
        return type == "getMessage" ? refuse(404, "Not Found") : refuse(400, "Message not found"), true;
    }
    if (type == "getMessage") return answer(w, request, *message, client.id), true;
    // Taken before the action, so a scripted right decides about edits and pins in the same way as
    // the default ones.
    const auto properties = message_properties(w, chat_id, *message);
    if (type == "getMessageProperties") return answer(w, request, properties, client.id), true;
    if (type == "editMessageText" || type == "editMessageCaption") {
        if (!properties.value("can_be_edited", false)) return refuse(400, "Message can't be edited"), true;
        // Refers to the stored message, so the edit shows in later history answers.
        auto& content = (*message)["content"];
        if (type == "editMessageText") {
            // A text edit replaces the whole content, while a caption edit below keeps the media
            // and changes the caption fields in place.
            content = {{"@type", "messageText"},
                       {"text", request["input_message_content"].value("text", json::object())}};
        } else {
            content["caption"] = request.value("caption", json::object());
            content["show_caption_above_media"] = request.value("show_caption_above_media", false);
        }
        const auto edit_date = static_cast<std::int64_t>(std::time(nullptr));
        (*message)["edit_date"] = edit_date;
        // The answer carries the edited message and comes before the two updates, which describe
        // the same change to the rest of the application.
        answer(w, request, *message, client.id);
        push(w, {{"@type", "updateMessageContent"}, {"chat_id", chat_id}, {"message_id", message_id},
                 {"new_content", content}}, client.id);
        push(w, {{"@type", "updateMessageEdited"}, {"chat_id", chat_id}, {"message_id", message_id},
                 {"edit_date", edit_date}, {"reply_markup", nullptr}}, client.id);
        return true;
    }
    if (type == "pinChatMessage" || type == "unpinChatMessage") {
        if (!properties.value("can_be_pinned", false)) return refuse(400, "Message can't be pinned"), true;
        const bool pinned = type == "pinChatMessage";
        (*message)["is_pinned"] = pinned;
        push(w, {{"@type", "updateMessageIsPinned"}, {"chat_id", chat_id}, {"message_id", message_id},
                 {"is_pinned", pinned}}, client.id);
        return ok(), true;
    }
    if (type == "getMessageAvailableReactions") {
        const auto* given = message_extra(w, chat_id, message_id, "available_reactions");
        return answer(w, request, given != nullptr ? *given : default_available_reactions(), client.id), true;
    }
    // addMessageReaction, removeMessageReaction.
    change_reaction(*message, request["reaction_type"], type == "addMessageReaction");
    // Sent even when change_reaction left things as they were, with the full current info rather
    // than a difference.
    push(w, {{"@type", "updateMessageInteractionInfo"}, {"chat_id", chat_id}, {"message_id", message_id},
             {"interaction_info", (*message)["interaction_info"]}}, client.id);
    return ok(), true;
}

json message_extras(World& w, const json& command) {
    // The message need not exist yet, so a test may prepare the extras first. A later command
    // naming one of the two keys replaces that key's value and keeps the other.
    const auto key = std::pair{command.value("chat_id", std::int64_t{0}), command.value("message_id", std::int64_t{0})};
    auto& extras = w.message_extras[key];
    for (const char* name : {"properties", "available_reactions"}) {
        if (command.contains(name)) extras[name] = command[name];
    }
    return {{"ok", true}};
}

// Answers each request and queues whatever updates belong to it. The branches run from general to
// specific: closed clients, the opening updates, requests allowed in any state, sign-in, and then
// the ones that need "Ready". The order in which a branch answers and announces is what the
// application sees.
void handle_request(World& w, Client& client, const json& request) {
    const auto type = request["@type"].get<std::string>();
    auto ok = [&] { answer(w, request, {{"@type", "ok"}}, client.id); };
    auto refuse = [&](int code, const std::string& message) { answer(w, request, error_object(code, message), client.id); };

    if (client.closed) return refuse(500, "Request aborted");
    // Any first request wakes the client, so these two updates come before the answer to it, even
    // if that answer is an error.
    if (!client.started) {
        client.started = true;
        push(w, {{"@type", "updateOption"}, {"name", "version"},
                 {"value", {{"@type", "optionValueString"}, {"value", "1.8.67"}}}}, client.id);
        set_auth(w, client, "WaitTdlibParameters");
    }

    if (type == "setTdlibParameters") {
        if (client.auth != "WaitTdlibParameters") return refuse(400, "Unexpected setTdlibParameters");
        client.database_directory = request.value("database_directory", "");
        client.files_directory = request.value("files_directory", "");
        const auto key = request.value("database_encryption_key", "");
        auto session = read_session(client);
        // The state stays "WaitTdlibParameters", so the client may try again with another key. The
        // stored session is not touched.
        if (session.is_object() && session.value("key", "") != key) return refuse(401, "Wrong database encryption key");
        // Taken for a new directory and also for a file that does not hold a JSON object, which is
        // replaced by a fresh session without a user.
        if (!session.is_object()) write_session(client, {{"key", key}, {"user", nullptr}});
        if (session.is_object() && session.contains("user") && !session["user"].is_null()) {
            // The account saved by signed_in is restored, so sign-in is skipped. The saved copy is
            // used even if the world has no such user any more.
            client.user = session["user"];
            set_auth(w, client, "Ready");
        } else {
            set_auth(w, client, "WaitPhoneNumber");
        }
        // The authorization update comes before the "ok", and the connection updates after it.
        ok();
        connect(w, client);
        return;
    }
    if (type == "setNetworkType") {
        const auto network = request.contains("type") && request["type"].is_object()
                                 ? request["type"].value("@type", "networkTypeOther") : "networkTypeOther";
        const bool changed = network != client.network;
        client.network = network;
        ok();
        // Naming the same type again announces nothing. Before the parameters the type is just
        // remembered, and setTdlibParameters connects with it.
        if (changed && client.auth != "WaitTdlibParameters") connect(w, client);
        return;
    }
    if (type == "getCurrentState") return answer(w, request, updates_of(client), client.id);
    if (type == "getOption") {
        if (request.value("name", "") == "version") {
            return answer(w, request, {{"@type", "optionValueString"}, {"value", "1.8.67"}}, client.id);
        }
        return answer(w, request, {{"@type", "optionValueEmpty"}}, client.id);
    }
    if (type == "parseMarkdown") {
        return answer(w, request, parse_markdown(request.value("text", json(nullptr))), client.id);
    }
    if (type == "close") {
        // The answer is queued first, because after the "Closed" update the application may stop
        // listening for this client.
        ok();
        return close_client(w, client, false);
    }
    if (type == "destroy") {
        ok();
        return close_client(w, client, true);
    }
    if (type == "logOut") {
        // Without parameters there is no session to end. Afterwards the client passes through
        // "LoggingOut", "Closing" and "Closed", and its session file is gone.
        if (client.auth == "WaitTdlibParameters") return refuse(401, "Unauthorized");
        ok();
        set_auth(w, client, "LoggingOut");
        return close_client(w, client, true);
    }

    // Sign-in.
    if (type == "setAuthenticationPhoneNumber") {
        // Also allowed while a QR code is shown, so the user can change over to signing in by
        // phone.
        if (client.auth != "WaitPhoneNumber" && client.auth != "WaitOtherDeviceConfirmation") {
            return refuse(400, "Call to setAuthenticationPhoneNumber unexpected");
        }
        client.phone = request.value("phone_number", "");
        if (digits(client.phone).size() < 5) return refuse(400, "PHONE_NUMBER_INVALID");
        auto* entry = find_user_by_phone(w, client.phone);
        // An unknown number is not refused: the code is asked for as usual, and a correct code
        // then leads to registration.
        client.user = entry != nullptr ? *entry : json(nullptr);
        set_auth(w, client, entry != nullptr && entry->value("email_required", false) ? "WaitEmailAddress" : "WaitCode");
        return ok();
    }
    if (type == "setAuthenticationEmailAddress") {
        if (client.auth != "WaitEmailAddress") return refuse(400, "Call to setAuthenticationEmailAddress unexpected");
        set_auth(w, client, "WaitEmailCode");
        return ok();
    }
    if (type == "checkAuthenticationEmailCode") {
        if (client.auth != "WaitEmailCode") return refuse(400, "Call to checkAuthenticationEmailCode unexpected");
        const auto code = request.contains("code") && request["code"].is_object() ? request["code"].value("code", "") : "";
        // An account without its own "email_code" expects "123456", which has the length of 6
        // announced in the state. The normal code is still asked for afterwards.
        if (code != client.user.value("email_code", "123456")) return refuse(400, "EMAIL_CODE_INVALID");
        set_auth(w, client, "WaitCode");
        return ok();
    }
    if (type == "checkAuthenticationCode") {
        if (client.auth != "WaitCode") return refuse(400, "Call to checkAuthenticationCode unexpected");
        // The user is null for an unknown number, and value() would throw on it, so the default
        // code "12345" is spelled out for that case.
        const auto expected = client.user.is_null() ? std::string("12345") : client.user.value("code", "12345");
        if (request.value("code", "") != expected) return refuse(400, "PHONE_CODE_INVALID");
        ok();
        return after_code(w, client);
    }
    if (type == "resendAuthenticationCode") {
        if (client.auth != "WaitCode") return refuse(400, "Call to resendAuthenticationCode unexpected");
        set_auth(w, client, "WaitCode");
        return ok();
    }
    if (type == "requestQrCodeAuthentication") {
        if (client.auth != "WaitPhoneNumber" && client.auth != "WaitOtherDeviceConfirmation") {
            return refuse(400, "Call to requestQrCodeAuthentication unexpected");
        }
        // Raised before the state is announced, because the link in that state contains it.
        ++client.qr_serial;
        set_auth(w, client, "WaitOtherDeviceConfirmation");
        return ok();
    }
    if (type == "checkAuthenticationPassword") {
        if (client.auth != "WaitPassword") return refuse(400, "Call to checkAuthenticationPassword unexpected");
        if (request.value("password", "") != client.user.value("password", "")) return refuse(400, "PASSWORD_HASH_INVALID");
        ok();
        return signed_in(w, client);
    }
    if (type == "registerUser") {
        if (client.auth != "WaitRegistration") return refuse(400, "Call to registerUser unexpected");
        const auto first = request.value("first_name", "");
        if (first.empty()) return refuse(400, "FIRSTNAME_INVALID");
        // The id grows with the number of users: with three in the world the new one gets 7000003.
        json entry = {{"phone", client.phone},
                      {"user", {{"id", 7'000'000 + static_cast<std::int64_t>(w.users.size())},
                                {"first_name", first},
                                {"last_name", request.value("last_name", "")},
                                {"usernames", nullptr},
                                {"phone_number", digits(client.phone)}}}};
        // The new account becomes part of the world, so the same phone number signs in later
        // without registering again.
        add_world_user(w, entry);
        client.user = entry;
        ok();
        return signed_in(w, client);
    }

    // Must come before the chat and user requests, which read client.user as a complete account.
    if (signed_in_only(type) && client.auth != "Ready") return refuse(401, "Unauthorized");
    if (handle_chat_action(w, client, request)) return;
    // Answers from the client's own copy, while getUser reads the world.
    if (type == "getMe") return answer(w, request, public_user(client.user), client.id);
    if (type == "getUser") {
        auto* entry = find_user_by_id(w, request.value("user_id", std::int64_t{0}));
        if (entry == nullptr) return refuse(404, "User not found");
        return answer(w, request, public_user(*entry), client.id);
    }
    if (type == "getContacts") {
        // The users added with "contact": true, in the order they were added.
        json ids = json::array();
        for (const auto& entry : w.users) {
            if (entry.value("contact", false) && entry.contains("user") && entry["user"].is_object()) {
                ids.push_back(entry["user"].value("id", std::int64_t{0}));
            }
        }
        return answer(w, request, {{"@type", "users"}, {"total_count", ids.size()}, {"user_ids", ids}}, client.id);
    }
    if (type == "getChat") {
        const auto chat_id = request.value("chat_id", std::int64_t{0});
        if (!sees_chat(w, client, chat_id)) return refuse(400, "Chat not found");
        return answer(w, request, chat_object(w, chat_id), client.id);
    }
    if (type == "loadChats") {
        // The insertion reports whether the list was new: the first call for a list succeeds and
        // each later one gets 404, which tells the application there is nothing more to load.
        if (!client.loaded_lists.insert(list_name(request.value("chat_list", json(nullptr)))).second) {
            return refuse(404, "Not Found");
        }
        return ok();
    }
    if (type == "getChats") {
        const auto limit = request.value("limit", 0);
        if (limit <= 0) return refuse(400, "Parameter limit must be positive");
        const auto list = list_name(request.value("chat_list", json(nullptr)));
        // Highest order first; equal orders (the unpositioned main-list chats) keep the order added.
        std::vector<std::pair<std::int64_t, std::int64_t>> listed;
        for (const auto id : w.chat_order) {
            if (!sees_chat(w, client, id)) continue;
            if (const auto order = position_in(w.chats[std::to_string(id)], list)) listed.emplace_back(*order, id);
        }
        std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        json ids = json::array();
        for (const auto& [order, id] : listed) {
            if (static_cast<int>(ids.size()) >= limit) break;
            ids.push_back(id);
        }
        // "total_count" counts every chat in the list, also those beyond the limit, so it can be
        // larger than the number of ids.
        return answer(w, request, {{"@type", "chats"}, {"total_count", listed.size()}, {"chat_ids", ids}}, client.id);
    }
    if (type == "getChatHistory") {
        const auto chat_id = request.value("chat_id", std::int64_t{0});
        const auto from = request.value("from_message_id", std::int64_t{0});
        const auto limit = request.value("limit", 0);
        if (!sees_chat(w, client, chat_id)) return refuse(400, "Chat not found");
        if (request.value("offset", 0) != 0) return refuse(400, "The fake only serves offset 0");
        if (limit <= 0 || limit > 100) return refuse(400, "Parameter limit must be positive and not greater than 100");
        std::size_t cap = static_cast<std::size_t>(limit);
        // Each answer uses up one cap, so a page can be short although older messages remain. With
        // caps 2 and 0 the next answers hold at most two messages and then none, and after that
        // the limit alone counts. A negative cap is treated as 0.
        if (auto& caps = w.short_history[chat_id]; !caps.empty()) {
            cap = std::min(cap, static_cast<std::size_t>(std::max(caps.front(), 0)));
            caps.pop_front();
        }
        json messages = json::array();
        const auto& stored = w.history[chat_id];
        // Both starting points lie just behind the first message to return, and the loop steps
        // back before reading. From id 30 in a history of 10, 20 and 30 the answer is 20 and 10;
        // from 0 it begins with 30.
        auto it = from == 0 ? stored.end() : stored.lower_bound(from);
        while (it != stored.begin() && messages.size() < cap) {
            --it;
            messages.push_back(it->second);
        }
        return answer(w, request, {{"@type", "messages"}, {"total_count", stored.size()}, {"messages", messages}}, client.id);
    }
    if (type == "searchChatMessages") {
        const auto chat_id = request.value("chat_id", std::int64_t{0});
        const auto limit = request.value("limit", 0);
        if (!sees_chat(w, client, chat_id)) return refuse(400, "Chat not found");
        if (limit <= 0 || limit > 100) return refuse(400, "Parameter limit must be positive and not greater than 100");
        const auto needle = lowered(request.value("query", ""));
        json messages = json::array();
        std::int64_t next_from = 0;
        const auto& stored = w.history[chat_id];
        for (auto it = stored.rbegin(); it != stored.rend(); ++it) {
            if (lowered(message_text(it->second)).find(needle) == std::string::npos) continue;
            // Reached only when one more message matches than fits, so "next_from_message_id"
            // stays 0 if the page holds all matches. With 30, 20 and 10 matching and a limit of 2,
            // the answer is 30 and 20 with 20 as the next start.
            if (static_cast<int>(messages.size()) == limit) {
                next_from = messages.back().value("id", std::int64_t{0});
                break;
            }
            messages.push_back(it->second);
        }
        return answer(w, request, {{"@type", "foundChatMessages"}, {"total_count", messages.size()},
                                   {"messages", messages}, {"next_from_message_id", next_from}}, client.id);
    }
    // Shared by the four group requests below: finds the record by the id under `key`, or refuses
    // with the given text.
    const auto group_record = [&](const std::map<std::int64_t, json>& records, const char* key, const char* missing) {
        const auto it = records.find(request.value(key, std::int64_t{0}));
        if (it == records.end()) return refuse(400, missing);
        answer(w, request, it->second, client.id);
    };
    if (type == "getBasicGroup") return group_record(w.basic_groups, "basic_group_id", "Group not found");
    if (type == "getBasicGroupFullInfo") return group_record(w.basic_group_full_infos, "basic_group_id", "Group not found");
    if (type == "getSupergroup") return group_record(w.supergroups, "supergroup_id", "Supergroup not found");
    if (type == "getSupergroupFullInfo") {
        return group_record(w.supergroup_full_infos, "supergroup_id", "Supergroup not found");
    }
    if (type == "getSupergroupMembers") {
        const auto id = request.value("supergroup_id", std::int64_t{0});
        const auto offset = request.value("offset", 0);
        const auto limit = request.value("limit", 0);
        if (!w.supergroups.contains(id)) return refuse(400, "Supergroup not found");
        if (offset < 0) return refuse(400, "Parameter offset must be non-negative");
        if (limit <= 0 || limit > 200) return refuse(400, "Parameter limit must be between 1 and 200");
        const auto it = w.supergroup_members.find(id);
        // A supergroup without scripted members answers with an empty page and a total of 0.
        const json all = it == w.supergroup_members.end() ? json::array() : it->second;
        json page = json::array();
        // An offset past the end gives an empty page with the real total: with 5 members, offset 4
        // returns one and offset 5 none.
        for (std::size_t k = static_cast<std::size_t>(offset); k < all.size() && page.size() < static_cast<std::size_t>(limit); ++k) {
            page.push_back(all[k]);
        }
        return answer(w, request, {{"@type", "chatMembers"}, {"total_count", all.size()}, {"members", page}}, client.id);
    }
    if (type == "searchPublicChat") {
        const auto username = request.value("username", "");
        // The index answers the usual case. The scan after it finds chats the index no longer
        // names. Owners play no part here, since a public chat can be found by anyone.
        if (const auto* chat = public_chat(w, username)) return answer(w, request, *chat, client.id);
        for (const auto& [id, chat] : w.chats.items()) {
            if (chat.value("username", "") == username && !username.empty()) return answer(w, request, chat, client.id);
        }
        return refuse(400, "USERNAME_NOT_OCCUPIED");
    }
    if (type == "createPrivateChat") {
        auto* entry = find_user_by_id(w, request.value("user_id", std::int64_t{0}));
        if (entry == nullptr) return refuse(400, "User not found");
        auto chat = chat_of_user((*entry)["user"]);
        const auto id = std::to_string(chat["id"].get<std::int64_t>());
        // A chat that exists is returned as it is, with whatever a test changed in it. A new one
        // is not entered in chat_order, so getChats does not list it.
        if (!w.chats.contains(id)) w.chats[id] = chat;
        return answer(w, request, w.chats[id], client.id);
    }
    if (type == "sendMessage") {
        const auto chat_id = request.value("chat_id", std::int64_t{0});
        if (!sees_chat(w, client, chat_id)) return refuse(400, "Chat not found");
        // The pending message takes this id, and the verdict later takes another. The message is
        // not in the history until send_verdict stores its final form.
        const auto pending_id = w.next_message_id++;
        const auto content = sent_content(w, request.value("input_message_content", json::object()));
        json message = {{"@type", "message"},       {"id", pending_id},     {"chat_id", chat_id},
                        {"is_outgoing", true},      {"date", static_cast<std::int64_t>(std::time(nullptr))},
                        {"sender_id", {{"@type", "messageSenderUser"}, {"user_id", user_id_of(client)}}},
                        {"content", content},
                        {"sending_state", {{"@type", "messageSendingStatePending"}, {"sending_id", 0}}}};
        if (request.contains("reply_to") && request["reply_to"].is_object()) {
            message["reply_to"] = {{"@type", "messageReplyToMessage"}, {"chat_id", chat_id},
                                   {"message_id", request["reply_to"].value("message_id", std::int64_t{0})}};
        }
        // The order is answer, updateNewMessage, updateChatLastMessage, verdict. The application
        // learns the pending id from the answer before anything else refers to it.
        answer(w, request, message, client.id);
        w.sent.push_back(message);
        // As TDLib: the pending message is announced to the sending client like any new message.
        announce_message(w, chat_id, message, client.id);
        return settle_send(w, client.id, request, message);
    }
    if (type == "deleteMessages") return ok();
    if (type == "downloadFile") return download_file(w, client, request);
    refuse(400, "The method is not supported by the fake");
}

// --- Control socket -----------------------------------------------------------------------------------

json control(World& w, const json& command) {
    // Runs one scripting command and returns its reply, with "ok" telling whether it took effect.
    // serve_connection holds the world lock around the call.
    const auto op = command.value("op", "");
    if (op == "reset") {
        // Clients are closed silently and kept, so ids go on rising and a client from an earlier
        // test gets error 500 instead of reaching the new world.
        for (auto& [id, client] : w.clients) client.closed = true;
        w.users = json::array();
        w.user_index.clear();
        w.chats = json::object();
        w.chat_order.clear();
        w.owners.clear();
        w.history.clear();
        w.short_history.clear();
        w.basic_groups.clear();
        w.basic_group_full_infos.clear();
        w.supergroups.clear();
        w.supergroup_full_infos.clear();
        w.supergroup_members.clear();
        w.files.clear();
        w.rules.clear();
        w.held.clear();
        w.requests = json::array();
        w.outbox.clear();
        w.send_outcome = {{"outcome", "succeeded"}};
        w.withheld.clear();
        w.sent = json::array();
        w.executed = json::array();
        w.message_extras.clear();
        return {{"ok", true}};
    }
    if (op == "add_file") return add_file(w, command);
    if (op == "add_user") {
        add_world_user(w, command["user"]);
        return {{"ok", true}};
    }
    if (op == "add_chat") {
        const auto chat_id = command["chat"]["id"].get<std::int64_t>();
        const auto id = std::to_string(chat_id);
        // Adding a chat again replaces its contents but keeps its place in the order.
        if (!w.chats.contains(id)) w.chat_order.push_back(chat_id);
        w.chats[id] = command["chat"];
        index_public_chat(w, id);
        if (command.contains("owners") && command["owners"].is_array()) {
            auto& owners = w.owners[chat_id];
            owners.clear();
            for (const auto& owner : command["owners"]) owners.insert(int_value(owner));
        } else {
            // Leaving out "owners" opens the chat to everyone, also when an earlier command had
            // restricted it.
            w.owners.erase(chat_id);
        }
        // A group chat brings its group's records: "basic_group" or "supergroup" (the getBasicGroup or
        // getSupergroup answer), "full_info" (left out, the full-info request is refused) and, for a
        // supergroup, "members" (chatMember objects, served by offset and limit).
        const auto& chat_type = command["chat"].value("type", json::object());
        if (chat_type.value("@type", "") == "chatTypeBasicGroup") {
            const auto group_id = chat_type.value("basic_group_id", std::int64_t{0});
            keep_record(w.basic_groups, group_id, command, "basic_group", "basicGroup");
            keep_record(w.basic_group_full_infos, group_id, command, "full_info", "basicGroupFullInfo");
        } else if (chat_type.value("@type", "") == "chatTypeSupergroup") {
            const auto group_id = chat_type.value("supergroup_id", std::int64_t{0});
            keep_record(w.supergroups, group_id, command, "supergroup", "supergroup");
            keep_record(w.supergroup_full_infos, group_id, command, "full_info", "supergroupFullInfo");
            if (command.contains("members")) w.supergroup_members[group_id] = command["members"];
        }
        return {{"ok", true}};
    }
    if (op == "add_supergroup") {
        json record = command["supergroup"];
        if (record.is_object() && !record.contains("@type")) record["@type"] = "supergroup";
        w.supergroups[record.value("id", std::int64_t{0})] = record;
        return {{"ok", true}};
    }
    if (op == "add_messages") {
        const auto chat_id = command.value("chat_id", std::int64_t{0});
        const auto messages = command.value("messages", json::array());
        if (!messages.is_array()) return {{"ok", false}, {"error", "messages must be an array"}};
        for (const auto& message : messages) {
            // Fills the history without telling any client, unlike "incoming_message". Elements
            // that are not objects are skipped.
            if (message.is_object()) store_message(w, chat_id, message);
        }
        return {{"ok", true}};
    }
    if (op == "fill_history") {
        // Text messages "Message 1" ... "Message C", oldest first, from the given senders in turn.
        const auto chat_id = command.value("chat_id", std::int64_t{0});
        const auto count = command.value("count", 0);
        const auto senders = command.value("sender_user_ids", json::array());
        // Read before the loop raises the counter, so the ids run from this one up to first_id +
        // count - 1 without gaps.
        json first_id = w.next_message_id;
        for (int k = 1; k <= count; ++k) {
            json message = {{"@type", "message"},
                            {"id", w.next_message_id++},
                            {"is_outgoing", false},
                            {"date", w.next_history_date++},
                            {"content", {{"@type", "messageText"},
                                         {"text", {{"@type", "formattedText"}, {"text", "Message " + std::to_string(k)},
                                                   {"entities", json::array()}}}}}};
            if (!senders.empty()) {
                // Senders take turns: with two of them, messages 1 and 3 come from the first and
                // message 2 from the second.
                message["sender_id"] = {{"@type", "messageSenderUser"},
                                        {"user_id", senders[static_cast<std::size_t>(k - 1) % senders.size()]}};
            }
            store_message(w, chat_id, std::move(message));
        }
        return {{"ok", true}, {"first_id", first_id}};
    }
    if (op == "short_history") {
        auto& caps = w.short_history[command.value("chat_id", std::int64_t{0})];
        caps.clear();
        for (const auto& count : command.value("counts", json::array())) caps.push_back(count.get<int>());
        return {{"ok", true}};
    }
    if (op == "incoming_message") {
        const auto chat_id = command.value("chat_id", std::int64_t{0});
        const auto id = std::to_string(chat_id);
        if (!w.chats.contains(id)) return {{"ok", false}, {"error", "no chat " + id}};
        json message = command["message"];
        message["chat_id"] = chat_id;
        // The message is stored and counted as unread before it is announced, so a client that
        // asks for the chat on seeing the update finds the new state.
        store_message(w, chat_id, message);
        w.chats[id]["unread_count"] = w.chats[id].value("unread_count", 0) + 1;
        announce_message(w, chat_id, message);
        return {{"ok", true}};
    }
    if (op == "inject") {
        Rule rule;
        rule.method = command.value("method", "");
        if (command.contains("client_id")) rule.client_id = command["client_id"].get<int>();
        rule.action = command.value("action", "error");
        rule.content = command.value("content", "");
        rule.error = command.value("error", json(nullptr));
        rule.remaining = command.value("count", 1);
        rule.skip = command.value("skip", 0);
        w.rules.push_back(rule);
        return {{"ok", true}};
    }
    if (op == "release_held") {
        // Appended behind whatever arrived meanwhile, in the order they were first produced, which
        // lets a test make an answer arrive late.
        for (auto& text : w.held) w.outbox.push_back(std::move(text));
        const auto count = w.held.size();
        w.held.clear();
        w.arrived.notify_all();
        return {{"ok", true}, {"released", count}};
    }
    if (op == "emit") {
        // Queued exactly as given, without a client id being added, so a test can deliver text
        // that is not valid JSON.
        if (command.contains("text")) {
            w.outbox.push_back(command["text"].get<std::string>());
            w.arrived.notify_all();
        } else {
            const auto& update = command["update"];
            // A new message told this way is part of its chat's history from then on.
            // Malformed messages (tests of the router's refusals) are only passed on.
            if (update.value("@type", "") == "updateNewMessage" && update.contains("message") &&
                update["message"].is_object()) {
                const auto& message = update["message"];
                if (message.contains("chat_id") && message["chat_id"].is_number_integer() && message.contains("id") &&
                    message["id"].is_number_integer()) {
                    store_message(w, message["chat_id"].get<std::int64_t>(), message);
                }
            }
            push(w, update, command.value("client_id", 0));
        }
        return {{"ok", true}};
    }
    if (op == "requests") {
        json list = json::array();
        for (const auto& entry : w.requests) {
            if (command.contains("method") && entry["request"].value("@type", "") != command["method"]) continue;
            list.push_back(entry);
        }
        return {{"ok", true}, {"requests", list}};
    }
    if (op == "clients") {
        json list = json::array();
        for (const auto& [id, client] : w.clients) {
            list.push_back({{"id", id}, {"auth", client.auth}, {"closed", client.closed}, {"network", client.network}});
        }
        return {{"ok", true}, {"clients", list}, {"next_client_id", w.next_client_id}};
    }
    if (op == "confirm_qr") {
        auto it = w.clients.find(command.value("client_id", 0));
        // Plays the part of the other device confirming the link. The client has to be showing a
        // QR code, and the phone number has to belong to a known user; an account with a password
        // must still enter it.
        if (it == w.clients.end() || it->second.auth != "WaitOtherDeviceConfirmation") return {{"ok", false}};
        auto* entry = find_user_by_phone(w, command.value("phone", ""));
        if (entry == nullptr) return {{"ok", false}};
        it->second.user = *entry;
        if (entry->contains("password")) {
            set_auth(w, it->second, "WaitPassword");
        } else {
            signed_in(w, it->second);
        }
        return {{"ok", true}};
    }
    if (op == "connection") {
        auto it = w.clients.find(command.value("client_id", 0));
        if (it == w.clients.end()) return {{"ok", false}};
        set_connection(w, it->second, command.value("state", "connectionStateReady"));
        return {{"ok", true}};
    }
    if (op == "set_state") {
        // Puts a client straight into a state, as TDLib would be after a sign-in in an earlier run.
        auto it = w.clients.find(command.value("client_id", 0));
        if (it == w.clients.end()) return {{"ok", false}};
        auto& client = it->second;
        // Marks the client as started so that its next request does not reset it to
        // "WaitTdlibParameters". Nothing is announced: a client learns its new state by asking for
        // getCurrentState.
        client.started = true;
        client.auth = command.value("auth", client.auth);
        client.connection = command.value("connection", client.connection);
        if (command.contains("user")) client.user = command["user"];
        if (command.contains("files_directory")) client.files_directory = command["files_directory"];
        return {{"ok", true}};
    }
    if (op == "sent") return {{"ok", true}, {"messages", w.sent}};
    if (op == "executed") return {{"ok", true}, {"requests", w.executed}};
    if (op == "message_extras") return message_extras(w, command);
    if (op == "send_delay") return set_send_delay(w, command);
    if (op == "send_outcome") {
        // Applies to later sends and forwards. Verdicts already waiting for their delay keep the
        // outcome they were given.
        w.send_outcome = command;
        return {{"ok", true}};
    }
    if (op == "release_verdicts") {
        // Each withheld send gets the verdict now ("succeeded" unless the op says "failed"), oldest
        // first; those of a client closed meanwhile get none.
        json outcome = {{"outcome", command.value("outcome", "succeeded")}};
        if (command.contains("error")) outcome["error"] = command["error"];
        std::size_t released = 0;
        // The list is emptied in the same step as it is taken, so a second release does not settle
        // the same sends again.
        for (const auto& send : std::exchange(w.withheld, {})) {
            if (!w.clients.contains(send.client_id)) continue;
            send_verdict(w, send.client_id, send.request, send.message, outcome);
            ++released;
        }
        return {{"ok", true}, {"released", released}};
    }
    return {{"ok", false}, {"error", "unknown op " + op}};
}

// Speaks one JSON command per line and sends one reply line for each. A read may end in the middle
// of a line or bring several, so the rest is kept in `buffer` until its newline arrives.
void serve_connection(int fd) {
    std::string buffer;
    char chunk[4096];
    while (true) {
        const auto n = read(fd, chunk, sizeof chunk);
        // The peer has closed the connection or the read failed; an unfinished last line is
        // discarded.
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            const auto line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            json reply;
            const auto command = json::parse(line, nullptr, false);
            if (command.is_discarded()) {
                reply = {{"ok", false}, {"error", "invalid JSON"}};
            } else {
                auto& w = world();
                // The lock covers the command but not the write below, so a slow reader on the
                // socket does not hold up the application.
                std::lock_guard lock(w.mutex);
                reply = control(w, command);
            }
            const auto text = reply.dump() + "\n";
            if (write(fd, text.data(), text.size()) < 0) break;
        }
    }
    close(fd);
}

void start_control_socket() {
    const char* path = std::getenv("QP_FAKE_TDLIB_CONTROL");
    if (path == nullptr || *path == '\0') return;
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies one byte less than fits. The structure was zeroed, so the path stays terminated even
    // when it is cut short.
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    // A second copy of the library loaded into the same process leaves the socket to the first one.
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        close(server);
        return;
    }
    close(server);
    server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0) return;
    // A socket file left by an earlier run would make bind fail. Removing it is right only after
    // the connection attempt above has shown that nobody is listening there.
    unlink(path);
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(server, 8) != 0) {
        close(server);
        return;
    }
    // Detached, so it serves for the rest of the process. Each connection gets a thread of its
    // own, and one idle test connection does not block another.
    std::thread([server] {
        while (true) {
            const int fd = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::thread(serve_connection, fd).detach();
        }
    }).detach();
}

// Opens the control socket when the library is loaded, so a test can script the world before the
// application creates its first client.
struct Startup {
    Startup() { start_control_socket(); }
} g_startup;

// An injected answer for a request executed synchronously: only an error (or any answer in its place)
// fits, since nothing can be dropped or held back from a call that answers on the caller's thread.
std::optional<json> injected_execute_answer(World& w, const std::string& type) {
    for (auto rule = w.rules.begin(); rule != w.rules.end(); ++rule) {
        // Rules bound to a client are passed over because td_execute names none, and other actions
        // wait for a td_send of the same method.
        if (rule->method != type || rule->client_id || rule->action != "error") continue;
        if (rule->skip > 0) {
            --rule->skip;
            continue;
        }
        // Copied before the rule may be erased, which would destroy it.
        auto answer = rule->error;
        if (--rule->remaining <= 0) w.rules.erase(rule);
        return answer;
    }
    return std::nullopt;
}

}  // namespace

extern "C" {

// Creates the entry and announces nothing: a client stays silent until its first request. Ids
// start at 1 and are not used again, even after a reset.
__attribute__((visibility("default"))) int td_create_client_id() {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    const int id = w.next_client_id++;
    w.clients[id].id = id;
    return id;
}

// Does all its work before returning, apart from delayed verdicts, and leaves the results for
// td_receive. Nothing is returned here, so errors in the request also arrive through the outbox.
__attribute__((visibility("default"))) void td_send(int client_id, const char* text) {
    auto& w = world();
    std::lock_guard lock(w.mutex);
    auto request = json::parse(text, nullptr, false);
    w.requests.push_back({{"client_id", client_id}, {"request", request.is_discarded() ? json(text) : request}});
    auto it = w.clients.find(client_id);
    if (it == w.clients.end()) return;  // TDLib ignores ids it never handed out
    if (request.is_discarded() || !request.is_object()) {
        return push(w, error_object(400, "Failed to parse JSON object as TDLib request: invalid JSON"), client_id);
    }
    // Comes before the rules, so a malformed request does not use up a rule meant for a proper
    // one.
    if (auto problem = fake_tdlib::check_request(request)) {
        return answer(w, request, error_object(400, *problem), client_id);
    }
    const auto type = request["@type"].get<std::string>();
    for (auto rule = w.rules.begin(); rule != w.rules.end(); ++rule) {
        if (rule->method != type || (rule->client_id && *rule->client_id != client_id)) continue;
        if (!rule_content_matches(*rule, request)) continue;
        // A skipped match goes on to the next rule, so another rule for the same method can still
        // act on this request.
        if (rule->skip > 0) {
            --rule->skip;
            continue;
        }
        // Action and error are copied because the rule may be erased in the next step, and both
        // are needed after that.
        const auto action = rule->action;
        const auto error = rule->error;
        if (--rule->remaining <= 0) w.rules.erase(rule);
        // The request stays in the log, but no answer follows and the world does not change.
        if (action == "drop") return;
        if (action == "send_failed") return fail_next_send(w, it->second, request, error);
        if (action == "hold") {
            // Produce the real answer, then keep it back until the test releases it.
            const auto before = w.outbox.size();
            // The request takes full effect on the world at once; only the news of it is held
            // back. The lock is not released in between, so everything after `before` belongs to
            // this request. With 2 texts before and 5 after, the last 3 are moved to `held`.
            handle_request(w, it->second, request);
            for (auto k = before; k < w.outbox.size(); ++k) w.held.push_back(w.outbox[k]);
            w.outbox.resize(before);
            return;
        }
        return answer(w, request, error, client_id);
    }
    handle_request(w, it->second, request);
}

__attribute__((visibility("default"))) const char* td_receive(double timeout) {
    auto& w = world();
    std::unique_lock lock(w.mutex);
    // A fixed deadline keeps wake-ups that find nothing from lengthening the wait. The mutex is
    // free while waiting, so other threads can send meanwhile. Null means that nothing arrived in
    // time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    if (!w.arrived.wait_until(lock, deadline, [&] { return !w.outbox.empty(); })) return nullptr;
    auto text = std::move(w.outbox.front());
    w.outbox.pop_front();
    return hand_out(g_receive_buffer, text);
}

__attribute__((visibility("default"))) const char* td_execute(const char* text) {
    // Parsed outside the lock, since it touches nothing shared.
    const auto request = json::parse(text, nullptr, false);
    std::optional<json> injected;
    {
        auto& w = world();
        std::lock_guard lock(w.mutex);
        w.executed.push_back({{"request", request.is_discarded() ? json(text) : request},
                              {"next_client_id", w.next_client_id}});
        // Only a well-formed request may use up a rule, as in td_send. The lock ends with this
        // block, and the reply is built without it.
        if (request.is_object() && request.contains("@type") && request["@type"].is_string() &&
            !fake_tdlib::check_request(request)) {
            injected = injected_execute_answer(w, request["@type"].get<std::string>());
        }
    }
    json reply;
    // An injected answer replaces the real one even for methods that work synchronously.
    if (injected) {
        reply = *injected;
    } else if (request.is_discarded() || !request.is_object()) {
        reply = error_object(400, "Failed to parse JSON object as TDLib request: invalid JSON");
    } else if (auto problem = fake_tdlib::check_request(request)) {
        reply = error_object(400, *problem);
    } else if (request["@type"] == "getOption" && request.value("name", "") == "version") {
        reply = {{"@type", "optionValueString"}, {"value", "1.8.67"}};
    } else if (request["@type"] == "setLogVerbosityLevel") {
        reply = {{"@type", "ok"}};
    } else if (request["@type"] == "parseMarkdown") {
        reply = parse_markdown(request.value("text", json(nullptr)));
    } else {
        reply = error_object(400, "The method can't be executed synchronously");
    }
    // Put on every kind of reply, injected ones and errors included, in the same way as answers
    // that come through td_receive.
    if (request.is_object() && request.contains("@extra")) reply["@extra"] = request["@extra"];
    // The text belongs to the calling thread and is valid until that thread's next td_execute or
    // its end.
    return hand_out(t_execute_buffer.text, reply.dump());
}

}  // extern "C"
