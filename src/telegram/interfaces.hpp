// The narrow doors through which the domains (campaigns, chats, groups, contacts, AI and automatic replies)
// reach Telegram, and the hand-off through which Telegram reaches the automatic responders. TelegramService
// implements every door; a domain depends only on the doors it uses, so its tests drive a plain in-process
// fake instead of TDLib. Operations join a door when a domain first needs them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "common/json.hpp"
#include "common/result.hpp"
#include "username_validation/username_rules.hpp"

namespace qp::telegram {

class TelegramService;

// Sending as one of the operator's accounts. A send answers the server's message id only once Telegram has
// confirmed the message; every failure is the shared error text of the request path.
class MessageSender {
public:
    virtual ~MessageSender() = default;
    // One text, formatted as Markdown where it parses and as plain text otherwise.
    virtual Result<std::string> send_campaign_text(std::int64_t account_id, const std::string& chat_id,
                                                   const std::string& text) const = 0;
    // One local file with a plain caption; the media type (a file extension) picks the message kind.
    virtual Result<std::string> send_campaign_attachment(std::int64_t account_id, const std::string& chat_id,
                                                         const std::string& path, const std::string& caption,
                                                         const std::string& media_type) const = 0;
    // Takes a message back for everyone, for a send that was given up or withdrawn.
    virtual Status cancel_message(std::int64_t account_id, const std::string& chat_id,
                                  const std::string& message_id) const = 0;
};

// Campaign texts whose placeholders are filled after the Markdown is read, so that a recipient's own
// values never turn into markup: the operator's text is parsed once, filled, then sent as it stands.
class CampaignTextSender {
public:
    virtual ~CampaignTextSender() = default;
    // The formattedText TDLib reads from the operator's Markdown; an error when it cannot be read.
    virtual Result<Json> parse_campaign_markdown(std::int64_t account_id, const std::string& text) const = 0;
    // One formattedText sent as it is, with no second parse; answered like send_campaign_text.
    virtual Result<std::string> send_campaign_formatted(std::int64_t account_id, const std::string& chat_id,
                                                        const Json& formatted) const = 0;
};

// Turning what the operator typed into something Telegram can address.
class RecipientResolver {
public:
    virtual ~RecipientResolver() = default;
    // Classifies one public username; Telegram-side refusals are statuses, not errors.
    virtual Result<username_validation::UsernameResolution> resolve_username(std::int64_t account_id,
                                                                             const std::string& username) const = 0;
    // The chat id of a recipient given by "user_id" or "username".
    virtual Result<std::string> resolve_campaign_chat(std::int64_t account_id, const std::string& recipient_type,
                                                      const std::string& value) const = 0;
    // A lookup under way; called once, it waits for resolve_campaign_chat's answer and gives it.
    using ChatLookup = std::function<Result<std::string>()>;
    // Starts resolve_campaign_chat's lookup and returns at once, so that other work can go on while Telegram
    // looks. This default looks only when the answer is asked for.
    virtual ChatLookup start_campaign_chat_lookup(std::int64_t account_id, const std::string& recipient_type,
                                                  const std::string& value) const {
        return [this, account_id, recipient_type, value] {
            return resolve_campaign_chat(account_id, recipient_type, value);
        };
    }
};

// What the automatic responders learn about a chat: "private" or "group", and its title.
struct ChatContext {
    std::string kind;
    std::string title;
};

// Reading chats and users as TDLib describes them; the records shown to the operator are built from these
// by the domains.
class ChatReader {
public:
    virtual ~ChatReader() = default;
    // The TDLib chat object.
    virtual Result<Json> chat(std::int64_t account_id, std::int64_t chat_id) const = 0;
    // The TDLib user object.
    virtual Result<Json> user(std::int64_t account_id, std::int64_t user_id) const = 0;
    virtual Result<ChatContext> auto_reply_chat_context(std::int64_t account_id, const std::string& chat_id) const = 0;
};

// Asking TDLib directly, for the domains that build their own records from TDLib's objects (the chat
// workspace). Every failure is the shared error text of the request path.
class Requests {
public:
    virtual ~Requests() = default;
    // One request and TDLib's answer to it.
    virtual Result<Json> request(std::int64_t account_id, Json request) const = 0;
    // One sendMessage, answered only once Telegram has confirmed the message: the message object under the
    // id the server gave it. A message Telegram refused answers its error, never a pending message.
    virtual Result<Json> send_confirmed(std::int64_t account_id, Json send_message) const = 0;
    // One forwardMessages, answered once Telegram has given its verdict on every copy: the "messages" array
    // with each copy under its final id. A copy TDLib could not make stays null, and an answer without the
    // array answers null; a copy Telegram refused answers its error.
    virtual Result<Json> forward_confirmed(std::int64_t account_id, Json forward_messages) const = 0;

    // The asynchronous forms of the three above, answered alike: no thread waits for TDLib or for
    // Telegram's verdict. Each returns once its request is on its way; reply then runs exactly once, on a
    // thread where it may do heavy work and make blocking requests (never the thread that receives TDLib's
    // answers), with what the blocking form would have returned. By default they run the blocking form and
    // reply on the caller's thread, which is all an in-process stand-in needs; the Telegram service
    // answers them without a waiting thread.
    using Reply = std::function<void(Result<Json>)>;
    virtual void request_async(std::int64_t account_id, Json request, Reply reply) const {
        reply(this->request(account_id, std::move(request)));
    }
    virtual void send_confirmed_async(std::int64_t account_id, Json send_message, Reply reply) const {
        reply(send_confirmed(account_id, std::move(send_message)));
    }
    virtual void forward_confirmed_async(std::int64_t account_id, Json forward_messages, Reply reply) const {
        reply(forward_confirmed(account_id, std::move(forward_messages)));
    }
};

// Fetching the files of chat messages, for the media viewer, the media cache and saving an attachment.
class ChatFiles {
public:
    virtual ~ChatFiles() = default;
    // Waits (within the request time-out) until TDLib has the whole file and answers its local path. An
    // answer without a path, or one whose download did not complete, is "CHAT_FILE_DOWNLOAD_INCOMPLETE":
    // a cancelled or failed download leaves a file cut short, which no caller may take for the file.
    virtual Result<std::string> download_chat_file(std::int64_t account_id, std::int64_t file_id) const = 0;
};

// One incoming text as the automatic responders receive it.
struct IncomingText {
    std::int64_t account_id = 0;
    std::string chat_id;     // signed 64-bit, decimal
    std::string message_id;  // signed 64-bit, decimal
    std::string text;        // trimmed, never empty
};

// Implemented by each automatic responder and handed to the Telegram runtime at setup. The runtime calls it
// on a task of its own for every incoming text that arrived while the account was connected; the receiver
// thread never waits for it.
class IncomingHandler {
public:
    virtual ~IncomingHandler() = default;
    virtual void handle(const TelegramService& telegram, const IncomingText& message) const = 0;
};

}  // namespace qp::telegram
