/*
 * Shows a native file chooser on the GTK thread while the asking thread blocks on a future. A heap
 * record carries the promise from the queued job to the response signal, which fills it, releases
 * the dialog and frees the record. Cancelling gives an empty list rather than an error.
 */
#include "platform/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <future>

#include "platform/gtk_main_thread.hpp"

namespace qp::platform {
namespace {

using Answer = Result<std::vector<std::filesystem::path>>;

// Created in ask and deleted in on_response once the promise is set. The future has its own hold
// on the result, so the waiting thread never needs this record again.
struct PendingDialog {
    GtkFileChooserNative* dialog = nullptr;
    std::promise<Answer> answer;
};

// A chosen entry that is not a local file (a remote location of the file manager) becomes an empty path,
// which the caller turns into its "path unavailable" error.
std::vector<std::filesystem::path> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::filesystem::path> paths;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* node = files; node != nullptr; node = node->next) {
        char* path = g_file_get_path(G_FILE(node->data));
        paths.emplace_back(path != nullptr ? std::filesystem::path(path) : std::filesystem::path());
        // g_free accepts null, so the non-local case needs no branch.
        g_free(path);
    }
    // The list and the GFile references in it both belong to the caller, so both are released
    // here.
    g_slist_free_full(files, g_object_unref);
    return paths;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        pending->answer.set_value(chosen_paths(GTK_FILE_CHOOSER(dialog)));
    } else {
        // A response other than accept, such as cancelling or closing the dialog, counts as
        // choosing nothing.
        pending->answer.set_value(std::vector<std::filesystem::path>{});
    }
    gtk_native_dialog_destroy(dialog);
    // Destroying takes the dialog down but leaves the reference that gtk_file_chooser_native_new
    // returned; it is dropped here.
    g_object_unref(dialog);
    delete pending;
}

}  // namespace

std::vector<std::string> filter_patterns(const FileFilter& filter) {
    std::vector<std::string> patterns;
    for (const auto& extension : filter.extensions) {
        std::string pattern = "*.";
        // Unsigned, because isalpha is undefined for the negative values a plain char can hold.
        // "mp4" comes out as "*.[mM][pP]4": letters get brackets, the digit passes unchanged.
        for (unsigned char c : extension) {
            if (std::isalpha(c)) {
                pattern += '[';
                pattern += static_cast<char>(std::tolower(c));
                pattern += static_cast<char>(std::toupper(c));
                pattern += ']';
            } else if (c == '*' || c == '?' || c == '[' || c == ']') {
                // Keep glob characters of a strange extension literal.
                pattern += '[';
                pattern += static_cast<char>(c);
                pattern += ']';
            } else {
                pattern += static_cast<char>(c);
            }
        }
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

NativeFileDialogs::NativeFileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

Answer NativeFileDialogs::ask(const DialogRequest& request) {
    if (!gtk::available()) return fail("the desktop dialogs are not available");
    // The answer comes from a signal that the GTK loop dispatches, so waiting on that thread would
    // stop the loop and never end.
    if (gtk::on_main_thread()) return fail("a dialog cannot wait on the GTK thread");

    auto* pending = new PendingDialog();
    // Taken before the job is queued, because on_response may delete the record at any time after
    // that.
    auto answer = pending->answer.get_future();
    gtk::run_on_main([this, request, pending] {
        const bool save = request.kind == DialogKind::Save;
        GtkWindow* parent = parent_ ? parent_() : nullptr;
        // A hidden parent is dropped, so the dialog is not tied to a window that is off screen.
        if (parent != nullptr && !gtk_widget_get_visible(GTK_WIDGET(parent))) parent = nullptr;
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(nullptr, parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                        nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // A filter without patterns would hide every file: a request without extensions has no filter.
        if (!request.filter.extensions.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request.filter.name.c_str());
            for (const auto& pattern : filter_patterns(request.filter)) gtk_file_filter_add_pattern(filter, pattern.c_str());
            // The chooser takes over the new filter's floating reference, so it is not released
            // here.
            gtk_file_chooser_add_filter(chooser, filter);
        }
        gtk_file_chooser_set_select_multiple(chooser, request.kind == DialogKind::OpenMany);
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (request.suggested_name) gtk_file_chooser_set_current_name(chooser, request.suggested_name->c_str());
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        pending->dialog = dialog;
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return answer.get();
}

}  // namespace qp::platform
