// The operator's customer record per chat (tags, notes, favourite, status, follow-up date), kept only in
// the local store, and the table chat_metadata that holds it. A chat without a row reads as the default
// record, and reading it stores nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::chats {

struct ChatMetadata {
    std::int64_t account_id = 0;
    // Compared as text, never parsed: a chat id with a blank before it is another chat.
    std::string chat_id;
    std::vector<std::string> tags;
    std::string internal_notes;
    bool is_favourite = false;
    std::string customer_status;
    std::optional<std::string> follow_up_date;

    static constexpr auto fields() {
        return std::tuple{field("accountId", &ChatMetadata::account_id),
                          field("chatId", &ChatMetadata::chat_id),
                          field("tags", &ChatMetadata::tags),
                          field("internalNotes", &ChatMetadata::internal_notes),
                          field("isFavourite", &ChatMetadata::is_favourite),
                          field("customerStatus", &ChatMetadata::customer_status),
                          field("followUpDate", &ChatMetadata::follow_up_date)};
    }
};

Json to_json(const ChatMetadata& metadata);

// The record of a chat that has none stored.
ChatMetadata default_metadata(std::int64_t account_id, const std::string& chat_id);

using MetadataKey = std::pair<std::int64_t, std::string>;
using MetadataMap = std::map<MetadataKey, ChatMetadata>;

// Every stored record, read with one query.
Result<MetadataMap> metadata_map(const db::Database& database);

// The same rows with the tags still as stored, for a reader that uses only some of many records: the
// chat list reads every record but shows at most 150 per account.
struct StoredMetadata {
    ChatMetadata record;  // without its tags
    std::string tags_json;
};
using StoredMetadataMap = std::map<MetadataKey, StoredMetadata>;
Result<StoredMetadataMap> stored_metadata(const db::Database& database);
// The record with its tags read; stored tags that are not a JSON array of strings read as none.
ChatMetadata complete(const StoredMetadata& stored);

// One chat's record, or its default record.
Result<ChatMetadata> get_chat_metadata(const db::Database& database, std::int64_t account_id,
                                       const std::string& chat_id);

// The record with its limits applied: tags trimmed, empty ones dropped, each cut to 40 characters and
// at most 20 kept (duplicates stay); notes cut to 10,000 and the status to 80 characters, neither trimmed.
ChatMetadata normalized(ChatMetadata metadata);

// Stores the normalised record in one statement (insert, or replace the values of the existing row) and
// answers it as read back.
Result<ChatMetadata> save_chat_metadata(const db::Database& database, const ChatMetadata& metadata);

}  // namespace qp::chats
