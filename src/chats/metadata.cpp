/*
 * Reads and writes customer records in chat_metadata, one per account and chat. On the way in,
 * read_stored_row checks the column types and leaves the tags as JSON text, which complete then
 * parses. On the way out, normalized applies the limits, compact_tags writes the JSON and a single
 * statement stores the row. A save answers through read_one, so its caller sees what a later read
 * would give.
 */
#include "chats/metadata.hpp"

#include "common/utf8.hpp"

namespace qp::chats {

namespace {

constexpr std::size_t kTagCharacters = 40;
constexpr std::size_t kTagsKept = 20;
constexpr std::size_t kNoteCharacters = 10'000;
constexpr std::size_t kStatusCharacters = 80;

std::vector<std::string> read_tags(const std::string& text) {
    // With exceptions turned off, malformed JSON yields a discarded value, which is not an array
    // and so reads as no tags.
    const Json parsed = Json::parse(text, nullptr, false);
    std::vector<std::string> tags;
    if (!parsed.is_array()) return tags;
    for (const auto& element : parsed) {
        // Anything but an array of strings was not written by this store: it reads as no tags.
        if (!element.is_string()) return {};
        tags.push_back(element.get<std::string>());
    }
    return tags;
}

// Starting from an explicit array stores an empty list as "[]"; a default Json would be written as
// "null".
std::string compact_tags(const std::vector<std::string>& tags) {
    Json array = Json::array();
    for (const auto& tag : tags) array.push_back(tag);
    return array.dump();
}

}  // namespace

Json to_json(const ChatMetadata& metadata) { return write_record(metadata); }

// Both ids are filled in, so the record can be changed and saved under the same key.
ChatMetadata default_metadata(std::int64_t account_id, const std::string& chat_id) {
    ChatMetadata metadata;
    metadata.account_id = account_id;
    metadata.chat_id = chat_id;
    return metadata;
}

namespace {

// The column order is a contract with read_stored_row, which reads by position 0 to 6; change both
// together. There is no WHERE, so stored_metadata runs it as it stands and read_one appends its
// own.
constexpr const char* kMetadataColumns =
    "SELECT account_id, chat_id, tags_json, internal_notes, is_favourite, customer_status, follow_up_date "
    "FROM chat_metadata";

// The row the statement stands on, checked column by column.
Result<StoredMetadata> read_stored_row(const db::Statement& statement) {
    using Type = db::Statement::Type;
    // Types are checked before a value is read, so a wrongly typed column becomes an error instead
    // of a converted value. Only follow_up_date may be null.
    for (const auto& [column, type, null_allowed] :
         {std::tuple{0, Type::Integer, false}, std::tuple{1, Type::Text, false}, std::tuple{2, Type::Text, false},
          std::tuple{3, Type::Text, false}, std::tuple{4, Type::Integer, false}, std::tuple{5, Type::Text, false},
          std::tuple{6, Type::Text, true}}) {
        if (auto mismatch = statement.type_mismatch(column, type, null_allowed)) {
            return fail("Unable to decode chat metadata: " + *mismatch);
        }
    }
    StoredMetadata stored;
    auto& metadata = stored.record;
    metadata.account_id = statement.int64(0);
    metadata.chat_id = statement.text(1);
    stored.tags_json = statement.text(2);
    metadata.internal_notes = statement.text(3);
    metadata.is_favourite = statement.int64(4) != 0;
    metadata.customer_status = statement.text(5);
    metadata.follow_up_date = statement.optional_text(6);
    return stored;
}

// One chat's record through the primary key, or its default record: the cost of a read does not grow
// with the number of chats that have one, and a broken row of another chat does not spoil it.
Result<ChatMetadata> read_one(const db::Connection& connection, std::int64_t account_id, const std::string& chat_id) {
    auto statement = connection.prepare(std::string(kMetadataColumns) + " WHERE account_id = ?1 AND chat_id = ?2");
    if (!statement) return fail("Unable to prepare chat metadata: " + statement.error());
    statement->bind(1, account_id).bind(2, chat_id);
    const auto row = statement->step();
    if (!row) return fail("Unable to decode chat metadata: " + row.error());
    // A step without a row is a success, unlike a failed step, so an unknown chat gives a record
    // and not an error.
    if (!*row) return default_metadata(account_id, chat_id);
    return complete(QP_TRY(read_stored_row(*statement)));
}

}  // namespace

Result<StoredMetadataMap> stored_metadata(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(kMetadataColumns);
    if (!statement) return fail("Unable to prepare chat metadata: " + statement.error());
    StoredMetadataMap map;
    while (true) {
        const auto row = statement->step();
        // One failing row ends the whole read: the rows gathered so far are dropped and the caller
        // gets only the error.
        if (!row) return fail("Unable to decode chat metadata: " + row.error());
        if (!*row) break;
        auto stored = QP_TRY(read_stored_row(*statement));
        // The key takes its own copy of the chat id, so the record can be moved into the map
        // afterwards.
        auto key = MetadataKey{stored.record.account_id, stored.record.chat_id};
        map.insert_or_assign(std::move(key), std::move(stored));
    }
    return map;
}

ChatMetadata complete(const StoredMetadata& stored) {
    auto metadata = stored.record;
    metadata.tags = read_tags(stored.tags_json);
    return metadata;
}

Result<MetadataMap> metadata_map(const db::Database& database) {
    auto stored = QP_TRY(stored_metadata(database));
    MetadataMap map;
    // Both maps sort by the same key, so rows arrive in ascending order and the end is the right
    // hint for each insertion.
    for (auto& [key, row] : stored) map.emplace_hint(map.end(), key, complete(row));
    return map;
}

Result<ChatMetadata> get_chat_metadata(const db::Database& database, std::int64_t account_id,
                                       const std::string& chat_id) {
    auto connection = QP_TRY(database.connect());
    return read_one(connection, account_id, chat_id);
}

ChatMetadata normalized(ChatMetadata metadata) {
    std::vector<std::string> tags;
    for (const auto& tag : metadata.tags) {
        // Counts the tags kept, not those looked at, so blank ones use up no place: three blanks
        // followed by 20 real tags keep all 20.
        if (tags.size() == kTagsKept) break;
        auto trimmed = trim_white_space(tag);
        if (trimmed.empty()) continue;
        // Cutting after the trim means leading blanks do not count towards the 40 characters.
        tags.push_back(first_characters(trimmed, kTagCharacters));
    }
    metadata.tags = std::move(tags);
    metadata.internal_notes = first_characters(metadata.internal_notes, kNoteCharacters);
    metadata.customer_status = first_characters(metadata.customer_status, kStatusCharacters);
    return metadata;
}

Result<ChatMetadata> save_chat_metadata(const db::Database& database, const ChatMetadata& metadata) {
    // Limits are applied here, so callers may pass a raw record; everything below must use record,
    // not metadata.
    const auto record = normalized(metadata);
    auto connection = QP_TRY(database.connect());
    // The conflict target needs a unique key over account_id and chat_id. In the update, excluded
    // names the values that were to be inserted. Only the update branch sets updated_at; an insert
    // leaves that column to the table.
    auto statement = connection.prepare(
        "INSERT INTO chat_metadata (account_id, chat_id, tags_json, internal_notes, is_favourite, "
        "customer_status, follow_up_date) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT (account_id, chat_id) DO UPDATE SET tags_json = excluded.tags_json, "
        "internal_notes = excluded.internal_notes, is_favourite = excluded.is_favourite, "
        "customer_status = excluded.customer_status, follow_up_date = excluded.follow_up_date, "
        "updated_at = CURRENT_TIMESTAMP");
    if (!statement) return fail("Unable to save chat metadata: " + statement.error());
    // Parameters count from 1 and follow the VALUES list, while the columns read back count from
    // 0.
    statement->bind(1, record.account_id)
        .bind(2, record.chat_id)
        .bind(3, compact_tags(record.tags))
        .bind(4, record.internal_notes)
        .bind(5, record.is_favourite)
        .bind(6, record.customer_status)
        .bind(7, record.follow_up_date);
    // The write happens in this step, so its error has to be checked before the read back, which
    // could otherwise answer with the old row or the default record.
    if (auto done = statement->step(); !done) return fail("Unable to save chat metadata: " + done.error());
    // Read back on the same connection, through the primary key.
    return read_one(connection, record.account_id, record.chat_id);
}

}  // namespace qp::chats
