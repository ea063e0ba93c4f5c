#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "platform/gtk_dialogs.hpp"
#include "unit/platform_desktop/gtk_pump.hpp"

namespace qp::platform {
namespace {

namespace fs = std::filesystem;
using Answer = Result<std::vector<fs::path>>;

TEST(FilterPatterns, every_letter_matches_both_cases) {
    EXPECT_EQ(filter_patterns({"x", {"csv", "mp3", "m4a", "qpbbackup"}}),
              (std::vector<std::string>{"*.[cC][sS][vV]", "*.[mM][pP]3", "*.[mM]4[aA]",
                                        "*.[qQ][pP][bB][bB][aA][cC][kK][uU][pP]"}));
}

// The native dialog falls back to GTK's own file chooser window when no portal serves it; the test
// plays the operator on that window.
GtkFileChooserDialog* open_chooser() {
    GtkFileChooserDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node != nullptr; node = node->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data))) {
            found = GTK_FILE_CHOOSER_DIALOG(node->data);
        }
    }
    g_list_free(windows);
    return found;
}

bool filter_accepts(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

class NativeDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::have_display()) GTEST_SKIP() << "needs a display (run inside scripts/test)";
        char pattern[] = "/tmp/qp-native-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        if (!root_.empty()) fs::remove_all(root_);
    }

    // Asks on a worker thread, as the blocking pool does, and plays the operator with act.
    Answer ask(const DialogRequest& request, const std::function<void(GtkFileChooserDialog*)>& act) {
        NativeFileDialogs dialogs;
        auto answer = std::async(std::launch::async, [&] { return dialogs.ask(request); });
        GtkFileChooserDialog* chooser = nullptr;
        EXPECT_TRUE(testing::pump_until([&] { return (chooser = open_chooser()) != nullptr; }));
        if (chooser == nullptr) return fail("no dialog appeared");
        act(chooser);
        EXPECT_TRUE(testing::pump_until([&] {
            return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        return answer.get();
    }

    fs::path root_;
};

TEST_F(NativeDialogsTest, save_dialog_offers_filter_and_name_and_answers_the_chosen_path) {
    DialogRequest request;
    request.kind = DialogKind::Save;
    request.filter = {"CSV report", {"csv"}};
    request.suggested_name = "Spring-Sale-2026.csv";
    const fs::path target = root_ / "chosen.csv";
    auto answer = ask(request, [&](GtkFileChooserDialog* dialog) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
        EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        EXPECT_STREQ(name, "Spring-Sale-2026.csv");
        g_free(name);
        GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
        ASSERT_NE(filter, nullptr);
        EXPECT_STREQ(gtk_file_filter_get_name(filter), "CSV report");
        EXPECT_TRUE(filter_accepts(filter, "report.csv"));
        EXPECT_TRUE(filter_accepts(filter, "REPORT.CSV"));
        EXPECT_FALSE(filter_accepts(filter, "report.pdf"));
        gtk_file_chooser_set_current_folder(chooser, root_.c_str());
        gtk_file_chooser_set_current_name(chooser, "chosen.csv");
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, std::vector<fs::path>{target});
}

TEST_F(NativeDialogsTest, open_many_answers_every_chosen_file_and_cancel_answers_nothing) {
    for (const char* name : {"a.png", "b.pdf"}) std::ofstream(root_ / name) << "x";
    DialogRequest request;
    request.kind = DialogKind::OpenMany;
    request.filter = {"Telegram files", {"png", "pdf"}};
    auto chosen = ask(request, [&](GtkFileChooserDialog* dialog) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
        EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
        gtk_file_chooser_set_current_folder(chooser, root_.c_str());
        testing::pump_pending();
        gtk_file_chooser_select_filename(chooser, (root_ / "a.png").c_str());
        gtk_file_chooser_select_filename(chooser, (root_ / "b.pdf").c_str());
        testing::pump_until([&] {
            GSList* files = gtk_file_chooser_get_filenames(chooser);
            const guint count = g_slist_length(files);
            g_slist_free_full(files, g_free);
            return count == 2;
        });
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    });
    ASSERT_TRUE(chosen) << chosen.error();
    std::vector<fs::path> sorted = *chosen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<fs::path>{root_ / "a.png", root_ / "b.pdf"}));

    request.kind = DialogKind::OpenOne;
    auto cancelled = ask(request, [](GtkFileChooserDialog* dialog) {
        EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(cancelled->empty());
}

TEST_F(NativeDialogsTest, asking_on_the_gtk_thread_fails_instead_of_deadlocking) {
    NativeFileDialogs dialogs;
    auto answer = dialogs.ask(DialogRequest{});
    ASSERT_FALSE(answer);
}

}  // namespace
}  // namespace qp::platform
