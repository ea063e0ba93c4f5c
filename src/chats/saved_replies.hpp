// The operator's saved replies: short texts reachable by a shortcut such as "/price", shared by every
// account and kept only in the local store (the table saved_replies).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::chats {

struct SavedReply {
    std::int64_t id = 0;
    std::string shortcut;
    std::string title;
    std::string content;
    std::string created_at;
    std::string updated_at;

    static constexpr auto fields() {
        return std::tuple{field("id", &SavedReply::id),           field("shortcut", &SavedReply::shortcut),
                          field("title", &SavedReply::title),     field("content", &SavedReply::content),
                          field("createdAt", &SavedReply::created_at), field("updatedAt", &SavedReply::updated_at)};
    }
};

struct SavedReplyInput {
    std::string shortcut;
    std::string title;
    std::string content;

    static constexpr auto fields() {
        return std::tuple{field("shortcut", &SavedReplyInput::shortcut), field("title", &SavedReplyInput::title),
                          field("content", &SavedReplyInput::content)};
    }
};

Json to_json(const SavedReply& reply);

// The stored form of a shortcut: trimmed, its leading slashes dropped, lower-cased, one "/" in front.
// Nothing unless that is "/" and 1 to 39 of a-z, 0-9 and "_".
std::optional<std::string> normalized_shortcut(std::string_view given);

// Creates the reply (no id) or updates the one with that id, and answers it as read back. An invalid
// shortcut or blank content is "SAVED_REPLY_INVALID" and touches nothing.
Result<SavedReply> save_saved_reply(const db::Database& database, std::optional<std::int64_t> id,
                                    const SavedReplyInput& input);

// No row with that id is no error.
Status delete_saved_reply(const db::Database& database, std::int64_t id);

// Every reply whose shortcut, title or content holds the trimmed search as SQL's LIKE sees it ("%" and
// "_" are wildcards), or every reply for a blank search; in shortcut order without regard to case.
Result<std::vector<SavedReply>> list_saved_replies(const db::Database& database, const std::string& search);

}  // namespace qp::chats
