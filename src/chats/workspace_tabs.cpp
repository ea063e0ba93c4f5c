#include "chats/workspace_tabs.hpp"

namespace qp::chats {

Json to_json(const WorkspaceTab& tab) { return write_record(tab); }

Result<std::vector<WorkspaceTab>> list_workspace_tabs(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    // updated_at has whole seconds, so two saves within one second tie on it; the row id breaks the tie,
    // because every save writes its row anew (see the save) and so the later save has the higher id.
    auto statement = connection.prepare(
        "SELECT account_id, chat_id, title, position, scroll_position, draft, unread_count, is_active "
        "FROM chat_workspace_tabs ORDER BY position ASC, updated_at ASC, rowid ASC");
    if (!statement) return fail("Unable to prepare chat tabs: " + statement.error());
    using Type = db::Statement::Type;
    constexpr Type kTypes[] = {Type::Integer, Type::Text, Type::Text,    Type::Integer,
                               Type::Real,    Type::Text, Type::Integer, Type::Integer};
    std::vector<WorkspaceTab> tabs;
    while (true) {
        const auto row = statement->step();
        if (!row) return fail("Unable to load chat tabs: " + row.error());
        if (!*row) break;
        for (int column = 0; column < 8; ++column) {
            if (auto mismatch = statement->type_mismatch(column, kTypes[column])) {
                return fail("Unable to decode chat tabs: " + *mismatch);
            }
        }
        WorkspaceTab tab;
        tab.account_id = statement->int64(0);
        tab.chat_id = statement->text(1);
        tab.title = statement->text(2);
        tab.position = statement->int64(3);
        tab.scroll_position = statement->real(4);
        tab.draft = statement->text(5);
        tab.unread_count = statement->int64(6);
        tab.is_active = statement->int64(7) != 0;
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

Result<std::vector<WorkspaceTab>> save_chat_workspace_tab(const db::Database& database, const WorkspaceTab& tab) {
    constexpr const char* kSave = "Unable to save chat tab: ";
    {
        auto connection = QP_TRY(database.connect());
        // One transaction: a failed write of the tab must not leave the strip without its active tab.
        auto transaction = db::write_transaction(connection);
        if (!transaction) return fail(kSave + transaction.error());
        if (tab.is_active) {
            // The clearing's failure is answered as the store's text alone.
            QP_CHECK(connection.exec("UPDATE chat_workspace_tabs SET is_active = 0"));
        }
        // Every field is the page's, so replacing the row is the same as updating it, and the new row
        // id records the order of saves that updated_at's whole seconds cannot (see the list).
        auto statement = connection.prepare(
            "INSERT OR REPLACE INTO chat_workspace_tabs (account_id, chat_id, title, position, scroll_position, "
            "draft, unread_count, is_active, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, CURRENT_TIMESTAMP)");
        if (!statement) return fail(kSave + statement.error());
        statement->bind(1, tab.account_id)
            .bind(2, tab.chat_id)
            .bind(3, tab.title)
            .bind(4, tab.position)
            .bind(5, tab.scroll_position)
            .bind(6, tab.draft)
            .bind(7, tab.unread_count)
            .bind(8, tab.is_active);
        if (auto done = statement->run(); !done) return fail(kSave + done.error());
        if (auto committed = transaction->commit(); !committed) return fail(kSave + committed.error());
    }
    return list_workspace_tabs(database);
}

Result<std::vector<WorkspaceTab>> close_chat_workspace_tab(const db::Database& database, std::int64_t account_id,
                                                           const std::string& chat_id) {
    constexpr const char* kClose = "Unable to close chat tab: ";
    {
        auto connection = QP_TRY(database.connect());
        auto statement = connection.prepare("DELETE FROM chat_workspace_tabs WHERE account_id = ?1 AND chat_id = ?2");
        if (!statement) return fail(kClose + statement.error());
        statement->bind(1, account_id).bind(2, chat_id);
        if (auto done = statement->run(); !done) return fail(kClose + done.error());
    }
    return list_workspace_tabs(database);
}

}  // namespace qp::chats
