/*
 * Turns the JSON arguments of the address book's contact and tag commands into typed values, calls
 * the contacts module with the state's database and converts the result back to JSON. Each handler
 * reads its arguments before it calls the module, so a bad argument ends the command before any
 * store work. The two record readers are public because other commands take the same records, and
 * they fill a default-constructed struct key by key. The handlers keep nothing between calls
 * except the contact list, whose calls share one lane.
 */
#include "commands/contact_commands.hpp"

#include <memory>
#include <utility>

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "contacts/contact_list_lane.hpp"
#include "contacts/contact_store.hpp"
#include "contacts/tag_store.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

// Sets target from the field only when the record has it, so a missing key keeps its default.
template <class T>
Status read_present(const Record& record, std::string_view field, T& target) {
    // Presence is tested, not value: a key holding null counts as there and goes on to the typed
    // read. The target is assigned only after that read succeeds, so a failure leaves the default
    // in place.
    if (!record.any(field)) return ok();
    target = QP_TRY(record.read<T>(field));
    return ok();
}

// One value that is not a string fails the whole map, and nothing of it is returned. With {"city":
// "Rome", "age": 30} the number is refused as not being a string, rather than turned into "30". An
// empty object gives an empty map.
Result<contacts::CustomFields> read_custom_fields(const Json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "a map"));
    contacts::CustomFields fields;
    for (const auto& [key, text] : value.items()) {
        if (!text.is_string()) return fail(invalid_type(text, "a string"));
        fields[key] = text.get<std::string>();
    }
    return fields;
}

// Reads a compound argument through its named record reader, so that a value of the wrong type names
// the record ("expected struct ContactInput") rather than "a map".
template <class Reader>
auto read_record_arg(const Args& args, std::string_view key, const char* name, Reader reader)
    -> decltype(reader(std::declval<const Record&>())) {
    // Two kinds of failure leave here. A failure to get the argument is passed on as it is, while
    // an error from inside the record is wrapped by args.invalid with the argument's key, so the
    // message also tells which argument held the bad record. The return type is taken from the
    // reader, so the same template serves ContactInput and ContactQuery.
    auto value = QP_TRY(args.any(key));
    auto record = reader(Record(value, name));
    if (!record) return fail(args.invalid(key, record.error()));
    return record;
}

// Shared by create and update, so both accept exactly the same input record.
Result<contacts::ContactInput> input_arg(const Args& args) {
    return read_record_arg(args, "input", "struct ContactInput", read_contact_input);
}

// The answer of commands that succeed with nothing to report: a JSON null, which is still a
// success and distinct from a failed Result.
Json null_answer() { return Json(nullptr); }

// Builds the handler instead of being one, because the handler needs the lane besides the state
// and arguments. The closure holds the lane by shared_ptr, so copies of the handler go on using
// the same lane and it lives as long as the last of them. A lane created inside the closure would
// be new for each call and could not relate one list to the next.
Handler list_contacts(std::shared_ptr<contacts::ContactListLane> lane) {
    return [lane = std::move(lane)](const state::AppState& state, const Args& args) -> Result<Json> {
        auto query = QP_TRY(read_record_arg(args, "query", "struct ContactQuery", read_contact_query));
        return contacts::to_json(QP_TRY(lane->list(state.database, query)));
    };
}

Result<Json> contact_stats(const state::AppState& state, const Args&) {
    return contacts::to_json(QP_TRY(contacts::contact_stats(state.database)));
}

Result<Json> create_contact(const state::AppState& state, const Args& args) {
    auto input = QP_TRY(input_arg(args));
    return contacts::to_json(QP_TRY(contacts::create_contact(state.database, std::move(input))));
}

// The id is read before the record, so when both are bad the error is about contactId.
Result<Json> update_contact(const state::AppState& state, const Args& args) {
    auto contact_id = QP_TRY(args.i64("contactId"));
    auto input = QP_TRY(input_arg(args));
    return contacts::to_json(QP_TRY(contacts::update_contact(state.database, contact_id, std::move(input))));
}

Result<Json> duplicate_contact(const state::AppState& state, const Args& args) {
    auto contact_id = QP_TRY(args.i64("contactId"));
    return contacts::to_json(QP_TRY(contacts::duplicate_contact(state.database, contact_id)));
}

// The module's result goes straight into a Json value, without the to_json conversion that the
// contact and tag results need.
Result<Json> delete_contacts(const state::AppState& state, const Args& args) {
    auto contact_ids = QP_TRY(args.i64_list("contactIds"));
    return Json(QP_TRY(contacts::delete_contacts(state.database, contact_ids)));
}

Result<Json> list_contact_tags(const state::AppState& state, const Args&) {
    return contacts::to_json(QP_TRY(contacts::list_tags(state.database)));
}

Result<Json> create_contact_tag(const state::AppState& state, const Args& args) {
    auto name = QP_TRY(args.text("name"));
    auto color = QP_TRY(args.text("color"));
    return contacts::to_json(QP_TRY(contacts::create_tag(state.database, name, color)));
}

Result<Json> update_contact_tag(const state::AppState& state, const Args& args) {
    auto tag_id = QP_TRY(args.i64("tagId"));
    auto name = QP_TRY(args.text("name"));
    auto color = QP_TRY(args.text("color"));
    return contacts::to_json(QP_TRY(contacts::update_tag(state.database, tag_id, name, color)));
}

Result<Json> delete_contact_tag(const state::AppState& state, const Args& args) {
    auto tag_id = QP_TRY(args.i64("tagId"));
    QP_CHECK(contacts::delete_tag(state.database, tag_id));
    return null_answer();
}

// The remove flag is passed on as it came, and it must be read as a boolean before the module is
// called. Success answers null, so the page learns no figures from this command.
Result<Json> bulk_update_contact_tags(const state::AppState& state, const Args& args) {
    auto contact_ids = QP_TRY(args.i64_list("contactIds"));
    auto tag_ids = QP_TRY(args.i64_list("tagIds"));
    auto remove = QP_TRY(args.boolean("remove"));
    QP_CHECK(contacts::bulk_update_contact_tags(state.database, contact_ids, tag_ids, remove));
    return null_answer();
}

}  // namespace

// Stops at the first key that fails, and the half-filled input is dropped with it. A new field of
// ContactInput reaches the contacts module only if it gets a line here, since keys without one are
// ignored without an error.
Result<contacts::ContactInput> read_contact_input(const Record& record) {
    QP_CHECK(record.expect_object());
    contacts::ContactInput input;
    QP_CHECK(read_present(record, "firstName", input.first_name));
    QP_CHECK(read_present(record, "lastName", input.last_name));
    QP_CHECK(read_present(record, "displayName", input.display_name));
    QP_CHECK(read_present(record, "phoneNumber", input.phone_number));
    QP_CHECK(read_present(record, "countryCode", input.country_code));
    QP_CHECK(read_present(record, "telegramUsername", input.telegram_username));
    QP_CHECK(read_present(record, "telegramUserId", input.telegram_user_id));
    QP_CHECK(read_present(record, "email", input.email));
    QP_CHECK(read_present(record, "company", input.company));
    QP_CHECK(read_present(record, "address", input.address));
    QP_CHECK(read_present(record, "notes", input.notes));
    // Read apart from the others because each value of the map needs its own type check. A missing
    // key keeps the default, but null is refused, since it is not an object.
    if (auto fields = record.any("customFields")) input.custom_fields = QP_TRY(read_custom_fields(*fields));
    QP_CHECK(read_present(record, "consentStatus", input.consent_status));
    QP_CHECK(read_present(record, "tagIds", input.tag_ids));
    // Assigned without a presence test, unlike the fields above: for a missing key the value comes
    // from opt_boolean and not from the struct's default.
    input.consent_changed = QP_TRY(record.opt_boolean("consentChanged"));
    return input;
}

// An empty object is a valid query and gives the defaults of ContactQuery. The contact export
// reads its query through this function too, so a change to a key or its type here changes both
// the list and the export.
Result<contacts::ContactQuery> read_contact_query(const Record& record) {
    QP_CHECK(record.expect_object());
    contacts::ContactQuery query;
    QP_CHECK(read_present(record, "search", query.search));
    // Null and a missing key alike mean no tag filter.
    if (record.any("tagId")) query.tag_id = QP_TRY(record.opt_i64("tagId"));
    QP_CHECK(read_present(record, "source", query.source));
    QP_CHECK(read_present(record, "consentStatus", query.consent_status));
    QP_CHECK(read_present(record, "sortBy", query.sort_by));
    QP_CHECK(read_present(record, "sortDirection", query.sort_direction));
    QP_CHECK(read_present(record, "page", query.page));
    QP_CHECK(read_present(record, "pageSize", query.page_size));
    return query;
}

void register_contact_commands(Dispatcher& dispatcher) {
    // A search over a large table is long: it runs on the pool so that no other command waits for it,
    // and one lane for the page lets each list stop the ones it replaces.
    dispatcher.add("list_contacts", Mode::BlockingPool, list_contacts(std::make_shared<contacts::ContactListLane>()));
    // The mode given here has to agree with the command's entry in the command table, so moving a
    // command to another mode means changing both.
    dispatcher.add("contact_stats", Mode::UiThread, contact_stats);
    dispatcher.add("create_contact", Mode::UiThread, create_contact);
    dispatcher.add("update_contact", Mode::UiThread, update_contact);
    dispatcher.add("duplicate_contact", Mode::UiThread, duplicate_contact);
    dispatcher.add("delete_contacts", Mode::UiThread, delete_contacts);
    dispatcher.add("list_contact_tags", Mode::UiThread, list_contact_tags);
    dispatcher.add("create_contact_tag", Mode::UiThread, create_contact_tag);
    dispatcher.add("update_contact_tag", Mode::UiThread, update_contact_tag);
    dispatcher.add("delete_contact_tag", Mode::UiThread, delete_contact_tag);
    dispatcher.add("bulk_update_contact_tags", Mode::UiThread, bulk_update_contact_tags);
}

}  // namespace qp::commands
