/*
 * Runs NativeFileDialogs against real GTK windows, with the caller and the operator on two
 * threads. The fixture's ask makes the blocking call on a worker, while the test thread pumps GTK
 * until a chooser window is visible, hands it to a callback that inspects it and presses a button,
 * and pumps again until the worker has its answer. Those tests need a display and are skipped
 * without one; the filter pattern test works on plain strings.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "platform/gtk_dialogs.hpp"
#include "support/temp_dir.hpp"
#include "unit/platform_desktop/gtk_pump.hpp"

namespace qp::platform {
namespace {

namespace fs = std::filesystem;
using Answer = Result<std::vector<fs::path>>;

TEST(FilterPatterns, every_letter_matches_both_cases) {
    // A letter turns into a two-case bracket and a digit stays as it is, so mp3 gives *.[mM][pP]3.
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
    // GTK hands over the list but not the windows in it, so only the list nodes are freed and the
    // returned dialog is a borrowed pointer.
    g_list_free(windows);
    return found;
}

// Presses a button of the dialog as the operator would; GtkFileChooserDialog only lets an accept through
// that came this way (it checks the chosen name first).
void press(GtkFileChooserDialog* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
}

bool filter_accepts(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    // The contains flags tell GTK which members of info are filled in; the filter is matched on
    // the display name alone, and no file has to exist.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

class NativeDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::have_display()) GTEST_SKIP() << "needs a display (run inside scripts/test)";
    }

    // Asks on a worker thread, as the blocking pool does, and plays the operator with act.
    Answer ask(const DialogRequest& request, const std::function<void(GtkFileChooserDialog*)>& act) {
        NativeFileDialogs dialogs;
        // The async policy forces a second thread. With the default policy the call could be
        // deferred until get and then run on the GTK thread.
        auto answer = std::async(std::launch::async, [&] { return dialogs.ask(request); });
        GtkFileChooserDialog* chooser = nullptr;
        EXPECT_TRUE(testing::pump_until([&] { return (chooser = open_chooser()) != nullptr; }));
        if (chooser == nullptr) return fail("no dialog appeared");
        act(chooser);
        const bool answered = testing::pump_until([&] {
            // A zero wait only polls the future, so the pump keeps serving the events the dialog
            // needs in order to close.
            return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        EXPECT_TRUE(answered);
        // get below waits for the worker, so a dialog that is still open is cancelled first.
        if (!answered) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        return answer.get();
    }

    test::TempDir temp_{"native"};
    const fs::path root_ = temp_.path();
};

TEST_F(NativeDialogsTest, save_dialog_offers_filter_name_and_overwrite_check_and_cancel_answers_nothing) {
    DialogRequest request;
    request.kind = DialogKind::Save;
    request.filter = {"CSV report", {"csv"}};
    request.suggested_name = "Spring-Sale-2026.csv";
    auto answer = ask(request, [&](GtkFileChooserDialog* dialog) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
        EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        EXPECT_STREQ(name, "Spring-Sale-2026.csv");
        g_free(name);
        GSList* filters = gtk_file_chooser_list_filters(chooser);
        EXPECT_EQ(g_slist_length(filters), 1u);
        if (filters != nullptr) {
            auto* filter = GTK_FILE_FILTER(filters->data);
            EXPECT_STREQ(gtk_file_filter_get_name(filter), "CSV report");
            EXPECT_TRUE(filter_accepts(filter, "report.csv"));
            EXPECT_TRUE(filter_accepts(filter, "REPORT.CSV"));
            EXPECT_FALSE(filter_accepts(filter, "report.pdf"));
        }
        // The list belongs to the caller, while the filters in it stay with the chooser.
        g_slist_free(filters);
        press(dialog, GTK_RESPONSE_CANCEL);
    });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->empty());
}

TEST_F(NativeDialogsTest, open_dialog_answers_the_chosen_file) {
    // The upper-case extension has to get past a filter that was given csv in lower case.
    const fs::path file = root_ / "audience.CSV";
    std::ofstream(file) << "username\n";
    DialogRequest request;
    request.kind = DialogKind::OpenOne;
    request.filter = {"Audience files", {"csv", "txt"}};
    auto answer = ask(request, [&](GtkFileChooserDialog* dialog) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
        EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
        gtk_file_chooser_set_filename(chooser, file.c_str());
        // The chooser loads the folder in the background, so the file is not selected as soon as
        // set_filename returns. Accept is pressed only after get_filename reports it.
        testing::pump_until([&] {
            gchar* chosen = gtk_file_chooser_get_filename(chooser);
            const bool selected = chosen != nullptr && file == chosen;
            g_free(chosen);
            return selected;
        });
        press(dialog, GTK_RESPONSE_ACCEPT);
    });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, std::vector<fs::path>{file});
}

TEST_F(NativeDialogsTest, attachment_dialog_selects_many_and_cancel_answers_nothing) {
    DialogRequest request;
    request.kind = DialogKind::OpenMany;
    request.filter = {"Telegram files", {"png", "pdf"}};
    auto answer = ask(request, [&](GtkFileChooserDialog* dialog) {
        EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
        press(dialog, GTK_RESPONSE_CANCEL);
    });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->empty());
}

TEST_F(NativeDialogsTest, asking_on_the_gtk_thread_fails_instead_of_deadlocking) {
    NativeFileDialogs dialogs;
    // The test body is itself on the GTK thread. Waiting here would stop the loop that has to
    // serve the dialog, so ask must return an error at once.
    auto answer = dialogs.ask(DialogRequest{});
    ASSERT_FALSE(answer);
}

}  // namespace
}  // namespace qp::platform
