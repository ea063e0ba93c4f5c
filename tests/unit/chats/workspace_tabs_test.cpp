// Workspace tabs on a real store: one active tab across accounts, strip order and the account's cascade.
#include <gtest/gtest.h>

#include "chats/workspace_tabs.hpp"
#include "support/store_fixture.hpp"

namespace qp::chats {
namespace {

class WorkspaceTabs : public qp::test::StoreTest {
protected:
    // Adds accounts 1 and 2 as parents for the tab rows, which refer to an account by foreign key.
    // Without them every save here would be refused, as the one for account 999 is further down.
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the insert has
        // to be held back here when the store did not come up.
        if (HasFatalFailure()) return;
        exec("INSERT INTO telegram_accounts (id, local_label, session_directory, authorization_state) VALUES "
             "(1, 'A', '/sessions/a', 'ready'), (2, 'B', '/sessions/b', 'ready')");
    }

    static WorkspaceTab tab(std::int64_t account, const std::string& chat, std::int64_t position = 0,
                            bool active = false) {
        WorkspaceTab tab;
        tab.account_id = account;
        tab.chat_id = chat;
        tab.title = "Chat " + chat;
        tab.position = position;
        tab.scroll_position = 12.5;
        tab.draft = "draft " + chat;
        tab.unread_count = 3;
        tab.is_active = active;
        return tab;
    }

    // Returns the whole strip as it stands after the save. A refused save is recorded as a failure
    // and gives an empty strip, so tests that expect a refusal call the operation directly.
    std::vector<WorkspaceTab> save(const WorkspaceTab& tab) {
        auto saved = save_chat_workspace_tab(db(), tab);
        EXPECT_TRUE(saved) << saved.error();
        return saved.value_or(std::vector<WorkspaceTab>{});
    }

    // "account:chat" in strip order, with a "*" on the active tab.
    static std::vector<std::string> strip(const std::vector<WorkspaceTab>& tabs) {
        std::vector<std::string> out;
        for (const auto& t : tabs) out.push_back(std::to_string(t.account_id) + ":" + t.chat_id + (t.is_active ? "*" : ""));
        return out;
    }
};

TEST_F(WorkspaceTabs, one_tab_of_all_accounts_is_active) {
    save(tab(1, "10", 0, true));
    // The active flag is cleared across accounts: B's save takes the mark from A's tab, while A's
    // tab keeps its place.
    EXPECT_EQ(strip(save(tab(2, "20", 1, true))), (std::vector<std::string>{"1:10", "2:20*"}));
    // An inactive save clears only its own flag.
    EXPECT_EQ(strip(save(tab(1, "11", 2, false))), (std::vector<std::string>{"1:10", "2:20*", "1:11"}));
    // Saving the active tab as inactive leaves the strip with no active tab; no neighbour is
    // promoted.
    EXPECT_EQ(strip(save(tab(2, "20", 1, false))), (std::vector<std::string>{"1:10", "2:20", "1:11"}));
}

TEST_F(WorkspaceTabs, a_save_replaces_every_field_of_the_one_row) {
    save(tab(1, "10", 0));
    auto changed = tab(1, "10", 5, true);
    changed.draft = "new draft";
    changed.scroll_position = -3.25;
    changed.title = "Renamed";
    changed.unread_count = -1;
    // A single row shows that account and chat together identify a tab, so the second save updated
    // the first. The negative scroll position and unread count come back as given, without
    // clamping.
    const auto tabs = save(changed);
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(to_json(tabs[0]).dump(), to_json(changed).dump());
    // The literal text also pins the key names, their order and the number format, which comparing
    // two outputs of the same function cannot do.
    EXPECT_EQ(to_json(tabs[0]).dump(),
              R"({"accountId":1,"chatId":"10","title":"Renamed","position":5,"scrollPosition":-3.25,)"
              R"("draft":"new draft","unreadCount":-1,"isActive":true})");
}

TEST_F(WorkspaceTabs, equal_positions_keep_the_order_of_the_last_saves) {
    save(tab(1, "10", 0));
    save(tab(1, "11", 0));
    // Position decides first, so 12 at -1 leads although it was saved last; 10 and 11 tie at 0 and
    // stay in save order.
    EXPECT_EQ(strip(save(tab(1, "12", -1))), (std::vector<std::string>{"1:12", "1:10", "1:11"}));
    // Saved again (within the same second, as the page does), 10 is now the later save.
    EXPECT_EQ(strip(save(tab(1, "10", 0))), (std::vector<std::string>{"1:12", "1:11", "1:10"}));
}

TEST_F(WorkspaceTabs, closing_removes_only_that_tab_and_makes_none_active) {
    save(tab(1, "10", 0));
    save(tab(2, "10", 1, true));
    // Closing a tab that does not exist succeeds and answers with the unchanged strip.
    auto unchanged = close_chat_workspace_tab(db(), 1, "99");
    ASSERT_TRUE(unchanged) << unchanged.error();
    EXPECT_EQ(strip(*unchanged), (std::vector<std::string>{"1:10", "2:10*"}));
    // Both accounts have a tab for chat 10, so a close that matched on the chat alone would remove
    // A's tab too.
    auto closed = close_chat_workspace_tab(db(), 2, "10");
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(strip(*closed), (std::vector<std::string>{"1:10"}));
}

TEST_F(WorkspaceTabs, a_failed_save_keeps_the_active_tab_it_would_have_cleared) {
    save(tab(1, "10", 0, true));
    // Account 999 breaks the foreign key. Clearing the old active flag and writing the new row
    // must succeed or fail together, or 1:10 would lose its mark to a tab that was not stored.
    auto refused = save_chat_workspace_tab(db(), tab(999, "10", 1, true));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unable to save chat tab: FOREIGN KEY constraint failed");
    auto listed = list_workspace_tabs(db());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(strip(*listed), (std::vector<std::string>{"1:10*"}));
}

TEST_F(WorkspaceTabs, deleting_an_account_removes_its_tabs) {
    save(tab(1, "10", 0));
    save(tab(2, "20", 1, true));
    // The delete goes straight to the accounts table, so the tab of account 2 can only disappear
    // through the store's own cascade.
    exec("DELETE FROM telegram_accounts WHERE id = 2");
    auto listed = list_workspace_tabs(db());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(strip(*listed), (std::vector<std::string>{"1:10"}));
}

TEST_F(WorkspaceTabs, a_row_written_by_hand_with_a_wrong_type_is_refused_whole) {
    save(tab(1, "10", 0));
    // The insert itself goes through, and the text in the position column is noticed when the list
    // is decoded. One bad row fails the whole list instead of being skipped, although 1:10 is
    // readable.
    exec("INSERT INTO chat_workspace_tabs (account_id, chat_id, position) VALUES (1, '11', 'first')");
    auto listed = list_workspace_tabs(db());
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().starts_with("Unable to decode chat tabs: ")) << listed.error();
}

}  // namespace
}  // namespace qp::chats
