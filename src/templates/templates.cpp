/*
 * Reads and writes rows of message_templates and applies the rules for what may be stored in them.
 * Create and update take the same path: validate_input refuses bad input, stored_fields turns the
 * rest into column texts, and bind_fields binds those to the statement. They then answer with
 * get_template, so the caller sees the row as the database holds it. A duplicate is a read
 * followed by an ordinary create. Connections are opened per operation and nothing is kept between
 * calls.
 */
#include "templates/templates.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "db/audit_log.hpp"
#include "db/columns.hpp"

namespace qp::templates {

namespace {

// These codes are returned bare as the whole error. The sentences further down are prefixes that
// get the database's own error text appended.
constexpr const char* kNotFound = "TEMPLATE_NOT_FOUND";
constexpr const char* kNameInvalid = "TEMPLATE_NAME_INVALID";
constexpr const char* kTypeInvalid = "TEMPLATE_TYPE_INVALID";
constexpr const char* kLanguageInvalid = "TEMPLATE_LANGUAGE_INVALID";
constexpr const char* kMessageTooLong = "TEMPLATE_MESSAGE_TOO_LONG";
constexpr const char* kAttachmentRequired = "TEMPLATE_ATTACHMENT_REQUIRED";
constexpr const char* kContentRequired = "TEMPLATE_CONTENT_REQUIRED";
constexpr const char* kAttachmentLimit = "TEMPLATE_ATTACHMENT_LIMIT";
constexpr const char* kAttachmentUnavailable = "TEMPLATE_ATTACHMENT_UNAVAILABLE";

constexpr const char* kLoadFailed = "Unable to load template: ";
constexpr const char* kCreateFailed = "Unable to create template: ";
constexpr const char* kUpdateFailed = "Unable to update template: ";
constexpr const char* kFavouriteFailed = "Unable to update template favourite: ";
constexpr const char* kDeleteFailed = "Unable to delete template: ";

// decode_template reads these columns by name, so a column added or renamed here has to change
// there too.
constexpr const char* kSelectTemplate =
    "SELECT id, name, template_type, category, description, message, variables, attachment_manifest, tags, "
    "language, is_favourite, created_at, updated_at FROM message_templates WHERE id = ?1";

bool is_template_type(std::string_view type) { return type == "message" || type == "media"; }

// The match is exact, case included, which is why stored_fields can store the language and the
// type as they came.
bool is_language(std::string_view language) {
    return language == "en-US" || language == "ms-MY" || language == "zh-CN";
}

// Only A to Z are folded; other bytes must match exactly, so accented letters in two cases count
// as different. The sizes are compared first because std::equal reads as many characters of b as a
// has.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A stored list of texts; anything that is not a JSON array of strings reads as the empty list.
std::vector<std::string> read_text_list(const std::string& text) {
    // With exceptions off, broken JSON gives a discarded value, which is not an array and so takes
    // the empty-list path below.
    const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_array()) return {};
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const auto& item : value) {
        // One element of another type discards the whole list: ["a", 1] reads as empty, not as "a"
        // alone.
        if (!item.is_string()) return {};
        items.push_back(item.get<std::string>());
    }
    return items;
}

// Writes the list as JSON on one line. The replace handler puts U+FFFD in place of invalid UTF-8,
// where the default handler would throw.
std::string write_text_list(const std::vector<std::string>& items) {
    return Json(items).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The first column that cannot be read ends the decoding with its error, to which get_template
// adds its own prefix. The two list columns are more lenient: text that is not a list of strings
// becomes an empty list.
Result<MessageTemplate> decode_template(const db::Columns& row) {
    MessageTemplate record;
    record.id = QP_TRY(row.int64("id"));
    record.name = QP_TRY(row.text("name"));
    record.template_type = QP_TRY(row.text("template_type"));
    record.category = QP_TRY(row.text("category"));
    record.description = QP_TRY(row.text("description"));
    record.message = QP_TRY(row.text("message"));
    record.variables = read_text_list(QP_TRY(row.text("variables")));
    record.attachments = campaigns::read_manifest(QP_TRY(row.text("attachment_manifest")));
    record.tags = read_text_list(QP_TRY(row.text("tags")));
    record.language = QP_TRY(row.text("language"));
    record.is_favourite = QP_TRY(row.boolean("is_favourite"));
    record.created_at = QP_TRY(row.text("created_at"));
    record.updated_at = QP_TRY(row.text("updated_at"));
    return record;
}

// The columns create and update write, bound from ?1 to ?9 in this order.
struct StoredFields {
    std::string name;
    std::string template_type;
    std::string category;
    std::string description;
    std::string message;
    std::string variables;
    std::string attachment_manifest;
    std::string tags;
    std::string language;
};

// The initialisers follow the field order of StoredFields. Every field is a string, so swapping
// two would still compile and put texts in the wrong columns. The variables are worked out afresh
// from the message and captions on each save, so the stored list cannot lag behind the text.
StoredFields stored_fields(const MessageTemplateInput& input) {
    return StoredFields{
        trim_white_space(input.name),
        input.template_type,
        trim_white_space(input.category),
        trim_white_space(input.description),
        input.message,
        write_text_list(extract_variables(input.message, input.attachments)),
        campaigns::write_manifest(input.attachments),
        write_text_list(clean_tags(input.tags)),
        input.language,
    };
}

// Both the INSERT and the UPDATE number their first nine parameters this way; the UPDATE adds the
// id as ?10.
void bind_fields(db::Statement& statement, const StoredFields& fields) {
    statement.bind(1, fields.name)
        .bind(2, fields.template_type)
        .bind(3, fields.category)
        .bind(4, fields.description)
        .bind(5, fields.message)
        .bind(6, fields.variables)
        .bind(7, fields.attachment_manifest)
        .bind(8, fields.tags)
        .bind(9, fields.language);
}

// Runs a statement that changes the row with the given id (bound by the caller) and tells whether a
// row changed; failures carry the caller's sentence.
Result<bool> change_row(const db::Connection& connection, db::Statement& statement, const char* failed) {
    if (auto ran = statement.run(); !ran) return fail(failed + ran.error());
    // SQLite reports the count for the latest change on this connection, so it is read straight
    // after the run and from the connection that prepared the statement. Zero means that no row
    // has the id; a row rewritten with equal values still counts.
    return connection.changes() > 0;
}

}  // namespace

Json to_json(const MessageTemplate& record) {
    Json json = Json::object();
    json["id"] = record.id;
    json["name"] = record.name;
    json["templateType"] = record.template_type;
    json["category"] = record.category;
    json["description"] = record.description;
    json["message"] = record.message;
    json["variables"] = record.variables;
    json["attachments"] = campaigns::to_json(record.attachments);
    json["tags"] = record.tags;
    json["language"] = record.language;
    json["isFavourite"] = record.is_favourite;
    json["createdAt"] = record.created_at;
    json["updatedAt"] = record.updated_at;
    return json;
}

// Starting from an explicit array makes an empty list come out as [] rather than null.
Json to_json(const std::vector<MessageTemplate>& records) {
    Json list = Json::array();
    for (const auto& record : records) list.push_back(to_json(record));
    return list;
}

Status validate_input(const MessageTemplateInput& input, const std::filesystem::path& data_directory) {
    const auto name = trim_white_space(input.name);
    // The trimmed name is measured because that is what stored_fields keeps. The limit is in
    // bytes: 40 characters of three bytes each reach 120 and just fit.
    if (name.empty() || name.size() > kMaxNameBytes) return fail(kNameInvalid);
    if (!is_template_type(input.template_type)) return fail(kTypeInvalid);
    const auto category = trim_white_space(input.category);
    if (category.empty() || category.size() > kMaxCategoryBytes) return fail(kCategoryInvalid);
    if (!is_language(input.language)) return fail(kLanguageInvalid);
    // Measured with its surrounding white space, since the message is stored untrimmed.
    if (input.message.size() > kMaxMessageBytes) return fail(kMessageTooLong);
    if (input.template_type == "media" && input.attachments.empty()) return fail(kAttachmentRequired);
    // A "message" template needs visible text or an attachment; white space alone is not content.
    // A "media" template may have no text at all, as its attachment was already required above.
    if (input.template_type == "message" && trim_white_space(input.message).empty() && input.attachments.empty()) {
        return fail(kContentRequired);
    }
    if (input.attachments.size() > kMaxAttachments) return fail(kAttachmentLimit);
    for (const auto& attachment : input.attachments) {
        if (!campaigns::checked_attachment_file(attachment.path, data_directory)) return fail(kAttachmentUnavailable);
    }
    return ok();
}

std::vector<std::string> extract_variables(std::string_view message,
                                           const std::vector<campaigns::CampaignAttachment>& attachments) {
    // The set removes repeats and gives the sorted order in one go.
    std::set<std::string> names;
    const auto scan = [&](std::string_view text) {
        // In "Hi {{ name }}" the opening is at 3 and the closing at 11, so the six characters from
        // 5 are taken and trimmed to "name". The name runs to the first "}}" whatever lies
        // between: "{{a {{b}}" gives "a {{b".
        for (std::size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at)) {
            const auto close = text.find("}}", at + 2);
            // An opening without a closing ends the scan of this text only; names already found
            // stay, and the remaining captions are still scanned.
            if (close == std::string_view::npos) return;
            auto name = trim_white_space(text.substr(at + 2, close - at - 2));
            if (!name.empty()) names.insert(std::move(name));
            at = close + 2;
        }
    };
    scan(message);
    // Each caption is scanned separately, so a placeholder cannot open in one text and close in
    // another.
    for (const auto& attachment : attachments) scan(attachment.caption);
    return {names.begin(), names.end()};
}

std::vector<std::string> clean_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> kept;
    for (const auto& tag : tags) {
        // The limit counts kept tags, so blank, over-long and repeated ones do not use it up.
        if (kept.size() == kMaxTags) break;
        auto trimmed = trim_white_space(tag);
        if (trimmed.empty() || trimmed.size() > kMaxTagBytes) continue;
        // With "VIP" already kept, " vip " is trimmed, found equal and dropped. The linear search
        // stays cheap because kept never exceeds kMaxTags.
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&](const std::string& other) { return equal_ignoring_ascii_case(other, trimmed); });
        if (!seen) kept.push_back(std::move(trimmed));
    }
    return kept;
}

Result<MessageTemplate> get_template(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(kSelectTemplate);
    if (!statement) return fail(kLoadFailed + statement.error());
    statement->bind(1, id);
    auto row = statement->step();
    // The step has two levels of outcome: no result is a database failure, while a false result
    // means that no row has this id.
    if (!row) return fail(kLoadFailed + row.error());
    if (!*row) return fail(kNotFound);
    // Decoding reads the statement's current row, so it must happen while the statement is still
    // open on that row.
    auto record = decode_template(db::Columns(*statement));
    if (!record) return fail(kLoadFailed + record.error());
    return record;
}

Result<MessageTemplate> create_template(const db::Database& database, const MessageTemplateInput& input) {
    // Attachment paths are checked against the folder that holds the database file.
    QP_CHECK(validate_input(input, database.path().parent_path()));
    const auto fields = stored_fields(input);
    std::int64_t id = 0;
    {
        // The inner block closes this connection before the audit log and get_template use the
        // database.
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(
            "INSERT INTO message_templates (name, template_type, category, description, message, variables, "
            "attachment_manifest, tags, language) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        if (!statement) return fail(kCreateFailed + statement.error());
        bind_fields(*statement, fields);
        if (auto ran = statement->run(); !ran) return fail(kCreateFailed + ran.error());
        // SQLite keeps the last row id per connection, so it has to be read before this one
        // closes.
        id = connection.last_insert_rowid();
    }
    // Doubled braces are literal ones for fmt, so id 7 is logged as {"templateId":7}.
    QP_CHECK(db::AuditLog(database).write("template_created", fmt::format(R"({{"templateId":{}}})", id)));
    // Reading the row back supplies what the INSERT did not name: the favourite flag and both
    // timestamps, filled in by the table.
    return get_template(database, id);
}

// Replaces all nine editable columns at once, so the input must be complete, not just the changed
// fields. The favourite flag and the creation time are left alone.
Result<MessageTemplate> update_template(const db::Database& database, std::int64_t id, const MessageTemplateInput& input) {
    QP_CHECK(validate_input(input, database.path().parent_path()));
    const auto fields = stored_fields(input);
    {
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(
            "UPDATE message_templates SET name = ?1, template_type = ?2, category = ?3, description = ?4, message = ?5, "
            "variables = ?6, attachment_manifest = ?7, tags = ?8, language = ?9, updated_at = CURRENT_TIMESTAMP "
            "WHERE id = ?10");
        if (!statement) return fail(kUpdateFailed + statement.error());
        bind_fields(*statement, fields);
        statement->bind(10, id);
        // No changed row means an unknown id; the UPDATE does not create one.
        if (!QP_TRY(change_row(connection, *statement, kUpdateFailed))) return fail(kNotFound);
    }
    return get_template(database, id);
}

Result<MessageTemplate> duplicate_template(const db::Database& database, std::int64_t id) {
    auto original = QP_TRY(get_template(database, id));
    // The suffix adds 7 bytes, so a name of 113 bytes still fits the limit of 120 and one of 114
    // makes the copy fail with kNameInvalid. The attachment files are checked again too, so a file
    // that has since gone also stops the copy. The favourite flag is not part of the input and is
    // not carried over.
    MessageTemplateInput copy{
        original.name + " (copy)",   std::move(original.template_type), std::move(original.category),
        std::move(original.description), std::move(original.message), std::move(original.attachments),
        std::move(original.tags),     std::move(original.language),
    };
    return create_template(database, copy);
}

// Also renews updated_at, which list_templates sorts by, so toggling the flag moves the template
// within the list as an edit would.
Result<MessageTemplate> set_favourite(const db::Database& database, std::int64_t id, bool favourite) {
    {
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare(
            "UPDATE message_templates SET is_favourite = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2");
        if (!statement) return fail(kFavouriteFailed + statement.error());
        statement->bind(1, favourite).bind(2, id);
        if (!QP_TRY(change_row(connection, *statement, kFavouriteFailed))) return fail(kNotFound);
    }
    return get_template(database, id);
}

Status delete_template(const db::Database& database, std::int64_t id) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare("DELETE FROM message_templates WHERE id = ?1");
    if (!statement) return fail(kDeleteFailed + statement.error());
    statement->bind(1, id);
    // Deleting the same id a second time therefore answers kNotFound rather than success.
    if (!QP_TRY(change_row(connection, *statement, kDeleteFailed))) return fail(kNotFound);
    return ok();
}

}  // namespace qp::templates
