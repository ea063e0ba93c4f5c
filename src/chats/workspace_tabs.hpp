// The chat tabs of the workspace page, across every account, kept in the local store (the table
// chat_workspace_tabs) so that the open chats, their drafts and scroll positions and the active tab
// survive a restart. The store checks none of the values; the page keeps them sensible.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::chats {

struct WorkspaceTab {
    std::int64_t account_id = 0;
    // Compared as text, like every chat id of the workspace's own records.
    std::string chat_id;
    std::string title;
    std::int64_t position = 0;
    double scroll_position = 0;
    std::string draft;
    std::int64_t unread_count = 0;
    bool is_active = false;

    static constexpr auto fields() {
        return std::tuple{field("accountId", &WorkspaceTab::account_id),
                          field("chatId", &WorkspaceTab::chat_id),
                          field("title", &WorkspaceTab::title),
                          field("position", &WorkspaceTab::position),
                          field("scrollPosition", &WorkspaceTab::scroll_position),
                          field("draft", &WorkspaceTab::draft),
                          field("unreadCount", &WorkspaceTab::unread_count),
                          field("isActive", &WorkspaceTab::is_active)};
    }
};

Json to_json(const WorkspaceTab& tab);

// Every tab in strip order: by position, and of equal positions the one saved first.
Result<std::vector<WorkspaceTab>> list_workspace_tabs(const db::Database& database);

// Stores every field of the tab (one tab per account and chat). An active tab takes the flag from
// every other tab, of every account, in the same transaction. Answers every tab.
Result<std::vector<WorkspaceTab>> save_chat_workspace_tab(const db::Database& database, const WorkspaceTab& tab);

// Removes the tab, if there is one, and answers the rest; no other tab becomes active.
Result<std::vector<WorkspaceTab>> close_chat_workspace_tab(const db::Database& database, std::int64_t account_id,
                                                           const std::string& chat_id);

}  // namespace qp::chats
