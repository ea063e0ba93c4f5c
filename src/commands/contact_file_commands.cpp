/*
 * Runs the address-book jobs that import, preview, export, sync and validate contacts, each as a
 * thin step between JSON arguments and the contacts module. Import and export requests are read
 * into typed structs first, and then the job gets a callback that sends its progress to the page
 * as events. Progress is a side channel: without an event sink, or when sending fails, the job
 * carries on and its answer is the same. The sink and the logger are borrowed from the application
 * state, which must outlive the job.
 */
#include "commands/contact_file_commands.hpp"

#include "commands/args.hpp"
#include "common/fault.hpp"
#include "commands/contact_commands.hpp"
#include "commands/dispatcher.hpp"
#include "contacts/export_contacts.hpp"
#include "contacts/import_contacts.hpp"
#include "contacts/sync_telegram.hpp"
#include "contacts/validation_contacts.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

#ifdef QP_TEST_HOOKS
// A function-local static returned by reference, so the setter and the progress reporter work on
// the same hook. It starts empty and is created on first use.
std::function<void(std::string_view, std::uint64_t, std::uint64_t)>& progress_hook() {
    static std::function<void(std::string_view, std::uint64_t, std::uint64_t)> hook;
    return hook;
}
#endif

// Null when there is no shell or the shell has no sink. Callers pass the null on instead of
// failing, so the jobs also run without a window.
platform::EventSink* events_of(const state::AppState& state) {
    return state.shell != nullptr ? state.shell->events : nullptr;
}

// A progress reporter for one event; an event that cannot be delivered changes nothing for the work.
auto progress_to(platform::EventSink* events, const char* event) {
    // The closure copies two raw pointers and owns neither target. The event name is a string
    // literal at both call sites and so lives for the whole program; the sink has to stay alive
    // until the job has made its last report.
    return [events, event](std::uint64_t processed, std::uint64_t total) {
        if (events == nullptr) return;
        try {
            events->emit(event, Json{{"processed", processed}, {"total", total}});
        } catch (...) {
            // Swallowing the exception here keeps a delivery failure out of the import or export
            // loop, which would otherwise be cut off midway. Control then goes on to the test
            // hook, so the hook runs even after a failed send, though not when there is no sink at
            // all.
            report_current_exception(std::string("The event ") + event);
        }
#ifdef QP_TEST_HOOKS
        // Outside the try block, so an exception thrown by the hook does reach the job.
        if (progress_hook()) progress_hook()(event, processed, total);
#endif
    };
}

// An optional field: absent and null both keep the default.
bool present(const Record& record, std::string_view field) {
    const auto value = record.any(field);
    return value && !value->is_null();
}

// Each key is a header of the file and each value the target it maps to. A null or numeric target
// fails the whole request; an empty object is accepted and gives no mappings.
Result<contacts::ImportMappings> read_mappings(const Json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "a map"));
    contacts::ImportMappings mappings;
    for (const auto& [header, target] : value.items()) {
        if (!target.is_string()) return fail(invalid_type(target, "a string"));
        mappings[header] = target.get<std::string>();
    }
    return mappings;
}

Result<contacts::ImportContactsRequest> read_import_request(const Record& record) {
    QP_CHECK(record.expect_object());
    contacts::ImportContactsRequest request;
    request.path = QP_TRY(record.text("path"));
    // Read without a presence test, so a request that lacks the key is refused rather than
    // imported with empty mappings. Only tagIds may be left out or null.
    request.mappings = QP_TRY(read_mappings(QP_TRY(record.any("mappings"))));
    request.duplicate_strategy = QP_TRY(record.text("duplicateStrategy"));
    if (present(record, "tagIds")) request.tag_ids = QP_TRY(record.i64_list("tagIds"));
    return request;
}

// Having both selectedIds and query is not refused here: each is stored if present, and the choice
// between them is left to the export itself.
Result<contacts::ExportContactsRequest> read_export_request(const Record& record) {
    QP_CHECK(record.expect_object());
    contacts::ExportContactsRequest request;
    request.path = QP_TRY(record.text("path"));
    request.format = QP_TRY(record.text("format"));
    request.fields = QP_TRY(record.text_list("fields"));
    if (present(record, "selectedIds")) request.selected_ids = QP_TRY(record.i64_list("selectedIds"));
    if (present(record, "query")) {
        const auto query = QP_TRY(record.any("query"));
        // The nested record follows the stricter rules of read_contact_query. A null query means
        // no query, but {"query": {"search": null}} is an error, because search is then present
        // with the wrong type.
        request.query = QP_TRY(read_contact_query(Record(query, "struct ContactQuery")));
    }
    return request;
}

template <class Reader>
auto request_arg(const Args& args, const char* name, Reader reader) -> decltype(reader(std::declval<const Record&>())) {
    // The key is fixed because both users call their argument "request". Errors from the reader
    // are wrapped with that key, so a bad field is reported as a fault of the request argument.
    auto value = QP_TRY(args.any("request"));
    auto request = reader(Record(value, name));
    if (!request) return fail(args.invalid("request", request.error()));
    return request;
}

// Holds the address of the state's logger, not a copy, so the options must not be kept beyond the
// state. Preview and import both take their options from here and so read a file under the same
// settings.
contacts::ImportFileOptions file_options(const state::AppState& state) {
    contacts::ImportFileOptions options;
    options.logger = &state.logger;
    return options;
}

Result<Json> preview_contact_import(const state::AppState& state, const Args& args) {
    const auto path = QP_TRY(args.text("path"));
    return contacts::to_json(QP_TRY(contacts::preview_import(path, file_options(state))));
}

Result<Json> import_contacts(const state::AppState& state, const Args& args) {
    const auto request = QP_TRY(request_arg(args, "struct ImportContactsRequest", read_import_request));
    return contacts::to_json(QP_TRY(contacts::import_contacts(
        state.database, request, file_options(state), progress_to(events_of(state), "contact-import-progress"))));
}

Result<Json> export_contacts(const state::AppState& state, const Args& args) {
    const auto request = QP_TRY(request_arg(args, "struct ExportContactsRequest", read_export_request));
    return contacts::to_json(QP_TRY(
        contacts::export_contacts(state.database, request, progress_to(events_of(state), "contact-export-progress"))));
}

Result<Json> sync_telegram_contacts(const state::AppState& state, const Args& args) {
    const auto account_id = QP_TRY(args.i64("accountId"));
    const auto add_new = QP_TRY(args.boolean("addNew"));
    const auto update_existing = QP_TRY(args.boolean("updateExisting"));
    // The members are filled by position, so this order must follow the declaration of
    // ContactSyncServices. The sink may be null here as well.
    const contacts::ContactSyncServices services{state.telegram, state.database, state.logger, events_of(state)};
    return contacts::to_json(QP_TRY(contacts::sync_telegram_contacts(services, account_id, add_new, update_existing)));
}

Result<Json> validate_contacts(const state::AppState& state, const Args&) {
    return contacts::to_json(QP_TRY(contacts::validate_contacts(state.database)));
}

}  // namespace

#ifdef QP_TEST_HOOKS
// Replaces the earlier hook. Passing an empty function turns it off, since the reporter tests the
// hook before calling it.
void set_contact_file_progress_hook(
    std::function<void(std::string_view event, std::uint64_t processed, std::uint64_t total)> hook) {
    progress_hook() = std::move(hook);
}
#endif

// Each command passes a failure code of its own as the fourth argument, so two commands should not
// be given the same one.
void register_contact_file_commands(Dispatcher& dispatcher) {
    dispatcher.add("preview_contact_import", Mode::BlockingPool, preview_contact_import, "IMPORT_PREVIEW_FAILED");
    dispatcher.add("import_contacts", Mode::BlockingPool, import_contacts, "IMPORT_FAILED");
    dispatcher.add("export_contacts", Mode::BlockingPool, export_contacts, "EXPORT_FAILED");
    dispatcher.add("sync_telegram_contacts", Mode::BlockingPool, sync_telegram_contacts, "CONTACT_SYNC_FAILED");
    dispatcher.add("validate_contacts", Mode::BlockingPool, validate_contacts, "CONTACT_VALIDATION_FAILED");
}

}  // namespace qp::commands
