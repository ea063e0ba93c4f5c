#include "telegram/send_outcomes.hpp"

#include <functional>

#include "telegram/inner.hpp"
#include "telegram/td_values.hpp"

namespace qp::telegram {

namespace {

bool has_type(const Json* value, std::string_view type) {
    const auto* name = value != nullptr ? member(*value, "@type") : nullptr;
    return name != nullptr && name->is_string() && name->get_ref<const std::string&>() == type;
}

std::optional<std::int64_t> int_member(const Json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value != nullptr ? json_int64(*value) : std::nullopt;
}

std::int64_t uploaded_size(const Json& file) {
    const auto* size = at_pointer(file, "/remote/uploaded_size");
    return size != nullptr ? json_int64(*size).value_or(0) : 0;
}

// Every TDLib "file" object inside a message's content: the photo sizes, the video, the document...
void collect_files(const Json& value, std::unordered_map<std::int64_t, std::int64_t>& files) {
    if (value.is_object()) {
        if (has_type(&value, "file")) {
            if (auto id = int_member(value, "id")) files[*id] = uploaded_size(value);
            return;
        }
        for (const auto& [key, child] : value.items()) collect_files(child, files);
    } else if (value.is_array()) {
        for (const auto& child : value) collect_files(child, files);
    }
}

}  // namespace

std::size_t SendKeyHash::operator()(const SendKey& key) const noexcept {
    const std::hash<std::int64_t> hash;
    std::size_t seed = hash(key.account_id);
    for (auto part : {key.chat_id, key.message_id}) seed ^= hash(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

void expect_send_outcome(TelegramInner& state, std::int64_t account_id, const Json& answer) {
    // A forward answers all its copies at once, each pending on its own.
    if (has_type(&answer, "messages")) {
        const auto* messages = member(answer, "messages");
        if (messages != nullptr && messages->is_array()) {
            for (const auto& message : *messages) expect_send_outcome(state, account_id, message);
        }
        return;
    }
    if (!has_type(&answer, "message") || !has_type(member(answer, "sending_state"), "messageSendingStatePending")) {
        return;
    }
    const auto chat = int_member(answer, "chat_id");
    const auto id = int_member(answer, "id");
    if (!chat || !id) return;
    auto expectation = std::make_shared<SendExpectation>();
    if (const auto* content = member(answer, "content")) collect_files(*content, expectation->uploaded);
    std::lock_guard lock(state.sends.mutex);
    state.sends.map[SendKey{account_id, *chat, *id}] = std::move(expectation);
}

Status note_send_outcome(TelegramInner& state, std::int64_t account_id, const Json& update) {
    const auto* message = member(update, "message");
    const auto* old_id = member(update, "old_message_id");
    const auto chat = message != nullptr ? int_member(*message, "chat_id") : std::nullopt;
    const auto id = old_id != nullptr ? json_int64(*old_id) : std::nullopt;
    if (!chat || !id) return ok();
    std::shared_ptr<SendExpectation> expectation;
    {
        std::lock_guard lock(state.sends.mutex);
        if (auto it = state.sends.map.find(SendKey{account_id, *chat, *id}); it != state.sends.map.end()) {
            expectation = it->second;
        }
    }
    if (!expectation) return ok();
    {
        std::lock_guard lock(expectation->mutex);
        if (!expectation->outcome) expectation->outcome = update;
    }
    expectation->changed.notify_all();
    return ok();
}

void note_upload_progress(TelegramInner& state, std::int64_t account_id, const Json& update) {
    const auto* file = member(update, "file");
    const auto id = file != nullptr ? int_member(*file, "id") : std::nullopt;
    if (!id) return;
    const auto size = uploaded_size(*file);
    std::vector<std::shared_ptr<SendExpectation>> waiting;
    {
        std::lock_guard lock(state.sends.mutex);
        for (const auto& [key, expectation] : state.sends.map) {
            if (key.account_id == account_id) waiting.push_back(expectation);
        }
    }
    for (const auto& expectation : waiting) {
        bool grew = false;
        {
            std::lock_guard lock(expectation->mutex);
            auto it = expectation->uploaded.find(*id);
            if (it != expectation->uploaded.end() && size > it->second) {
                it->second = size;
                ++expectation->progress;
                grew = true;
            }
        }
        if (grew) expectation->changed.notify_all();
    }
}

void abandon_sends(TelegramInner& state, std::int64_t account_id) {
    std::vector<std::shared_ptr<SendExpectation>> waiting;
    {
        std::lock_guard lock(state.sends.mutex);
        for (const auto& [key, expectation] : state.sends.map) {
            if (key.account_id == account_id) waiting.push_back(expectation);
        }
    }
    for (const auto& expectation : waiting) {
        {
            std::lock_guard lock(expectation->mutex);
            expectation->client_released = true;
        }
        expectation->changed.notify_all();
    }
}

}  // namespace qp::telegram
