/*
 * Checks and stores short reply texts in the saved_replies table and reads them back. A save
 * cleans its input before it opens a connection, writes the row and then reloads it over that same
 * connection, so the caller gets the id and timestamps the database holds. The reload and the list
 * share one column list, one storage-class check and one row reader, and these must agree on
 * column order. Saving, deleting and listing each open their own connection.
 */
#include "common/unicode_text.hpp"
#include "chats/saved_replies.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace qp::chats {

namespace {

constexpr const char* kInvalid = "SAVED_REPLY_INVALID";
// One "/" and a single character; a bare "/" has size 1 and is refused.
constexpr std::size_t kShortestShortcut = 2;   // bytes, the "/" included
constexpr std::size_t kLongestShortcut = 40;

// The order matters: row_mismatch and read_row address these columns by position, so a column
// added or moved here needs the same change in both.
constexpr const char* kColumns = "id, shortcut, title, content, created_at, updated_at";

SavedReply read_row(const db::Statement& statement) {
    SavedReply reply;
    reply.id = statement.int64(0);
    reply.shortcut = statement.text(1);
    reply.title = statement.text(2);
    reply.content = statement.text(3);
    reply.created_at = statement.text(4);
    reply.updated_at = statement.text(5);
    return reply;
}

// A row this store wrote has these storage classes; anything else was put there by hand and is refused
// rather than guessed at.
std::optional<std::string> row_mismatch(const db::Statement& statement) {
    using Type = db::Statement::Type;
    // Column 0 is the id and must be an integer; the five after it, timestamps included, must be
    // text. The bound is the number of columns in kColumns.
    for (int column = 0; column < 6; ++column) {
        if (auto mismatch = statement.type_mismatch(column, column == 0 ? Type::Integer : Type::Text)) return mismatch;
    }
    return std::nullopt;
}

Result<SavedReply> reload(const db::Connection& connection, std::int64_t id) {
    constexpr const char* kReload = "Unable to reload saved reply: ";
    auto statement = connection.prepare(std::string("SELECT ") + kColumns + " FROM saved_replies WHERE id = ?1");
    if (!statement) return fail(kReload + statement.error());
    statement->bind(1, id);
    const auto row = statement->step();
    if (!row) return fail(kReload + row.error());
    if (!*row) return fail(std::string(kReload) + "query returned no rows");
    if (auto mismatch = row_mismatch(*statement)) return fail(kReload + *mismatch);
    return read_row(*statement);
}

}  // namespace

Json to_json(const SavedReply& reply) { return write_record(reply); }

std::optional<std::string> normalized_shortcut(std::string_view given) {
    const std::string trimmed = trim_white_space(given);
    // For an empty or all-slash text find_first_not_of gives npos, and substr would throw on it;
    // the min turns it into the size, which leaves an empty rest and so a bare "/" that the length
    // check refuses. Otherwise "//Price" gives start 2 and ends as "/price".
    const std::size_t start = std::min(trimmed.find_first_not_of('/'), trimmed.size());
    // Lower-cased before the check: a letter whose lower case is ASCII (the Kelvin sign) passes.
    const std::string shortcut = "/" + unicode_lower_case(std::string_view(trimmed).substr(start));
    // Measured in bytes and after lower-casing, which can change the length. The loop below admits
    // ASCII only, so for an accepted shortcut bytes and characters are the same count.
    if (shortcut.size() < kShortestShortcut || shortcut.size() > kLongestShortcut) return std::nullopt;
    // Starts at 1 to skip the "/" put in front. A further slash, as in "/a/b", is refused, and so
    // are inner spaces and the bytes of non-ASCII letters.
    for (std::size_t k = 1; k < shortcut.size(); ++k) {
        const char c = shortcut[k];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    }
    return shortcut;
}

Result<SavedReply> save_saved_reply(const db::Database& database, std::optional<std::int64_t> id,
                                    const SavedReplyInput& input) {
    const auto shortcut = normalized_shortcut(input.shortcut);
    if (!shortcut) return fail(kInvalid);
    const auto content = trim_white_space(input.content);
    if (content.empty()) return fail(kInvalid);
    // Unlike the content, the title may be blank.
    const auto title = trim_white_space(input.title);

    auto connection = QP_TRY(database.connect());
    std::int64_t saved_id = 0;
    if (id) {
        constexpr const char* kUpdate = "Unable to update saved reply: ";
        auto statement = connection.prepare(
            "UPDATE saved_replies SET shortcut = ?1, title = ?2, content = ?3, updated_at = CURRENT_TIMESTAMP "
            "WHERE id = ?4");
        if (!statement) return fail(kUpdate + statement.error());
        statement->bind(1, *shortcut).bind(2, title).bind(3, content).bind(4, *id);
        if (auto done = statement->run(); !done) return fail(kUpdate + done.error());
        // An UPDATE that matches no row still succeeds in SQL, so an unknown id is noticed only by
        // the reload below, which fails with "query returned no rows".
        saved_id = *id;
    } else {
        constexpr const char* kCreate = "Unable to create saved reply: ";
        auto statement = connection.prepare("INSERT INTO saved_replies (shortcut, title, content) VALUES (?1, ?2, ?3)");
        if (!statement) return fail(kCreate + statement.error());
        statement->bind(1, *shortcut).bind(2, title).bind(3, content);
        if (auto done = statement->run(); !done) return fail(kCreate + done.error());
        // The last row id belongs to the connection that ran the INSERT, so it has to be read from
        // this one and before it inserts anything else.
        saved_id = connection.last_insert_rowid();
    }
    return reload(connection, saved_id);
}

Status delete_saved_reply(const db::Database& database, std::int64_t id) {
    constexpr const char* kDelete = "Unable to delete saved reply: ";
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare("DELETE FROM saved_replies WHERE id = ?1");
    if (!statement) return fail(kDelete + statement.error());
    statement->bind(1, id);
    if (auto done = statement->run(); !done) return fail(kDelete + done.error());
    return ok();
}

Result<std::vector<SavedReply>> list_saved_replies(const db::Database& database, const std::string& search) {
    auto connection = QP_TRY(database.connect());
    // The search is bound, never spliced into the text: its "%" and "_" act as LIKE's wildcards and
    // nothing more.
    auto statement = connection.prepare(std::string("SELECT ") + kColumns +
                                        " FROM saved_replies WHERE ?1 = '' OR shortcut LIKE '%' || ?1 || '%' "
                                        "OR title LIKE '%' || ?1 || '%' OR content LIKE '%' || ?1 || '%' "
                                        "ORDER BY shortcut COLLATE NOCASE ASC");
    if (!statement) return fail("Unable to prepare saved replies: " + statement.error());
    // One binding fills every ?1 in the query. A blank search is trimmed to the empty string,
    // which makes the first condition true for each row.
    statement->bind(1, trim_white_space(search));
    std::vector<SavedReply> replies;
    while (true) {
        const auto row = statement->step();
        if (!row) return fail("Unable to load saved replies: " + row.error());
        if (!*row) break;
        // A single row with a wrong storage class fails the whole list; the replies gathered so
        // far are dropped.
        if (auto mismatch = row_mismatch(*statement)) return fail("Unable to decode saved replies: " + *mismatch);
        replies.push_back(read_row(*statement));
    }
    return replies;
}

}  // namespace qp::chats
