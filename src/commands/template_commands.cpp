/*
 * Decodes template commands, runs them against the template store in the database and answers the
 * stored result as JSON. A handler reads its id, flag or name directly, while compound arguments
 * go through decode, which pairs a record reader with an error text that names the argument. The
 * readers for template input, queries and attachments are defined outside the anonymous namespace
 * or called from there. Creating or updating a template needs a full record; a list query may
 * leave out any filter.
 */
#include "commands/template_commands.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "commands/dispatcher.hpp"
#include "commands/handler_internal.hpp"
#include "state/app_state.hpp"

namespace qp::commands {

namespace {

constexpr const char* kAttachmentName = "struct CampaignAttachment";
// Sizes both the member table and the key table in read_attachment; a new field must be added to
// both.
constexpr std::size_t kAttachmentFields = 4;

Result<campaigns::CampaignAttachment> read_attachment(const Json& value) {
    campaigns::CampaignAttachment attachment;
    // Pointers to the fields of the local attachment, so one loop can fill them. The order is also
    // the order of the array form and must match `keys` below: if the two drift apart, a caption
    // would land in the name, for example.
    std::string* const members[kAttachmentFields] = {&attachment.path, &attachment.name, &attachment.caption,
                                                     &attachment.media_type};
    if (value.is_array()) {
        // Shorter arrays are accepted: ["a.png", "a"] sets path and name and leaves caption and
        // media type empty. Five elements fail.
        if (value.size() > kAttachmentFields) {
            return fail(fmt::format("invalid length {}, expected {} with {} elements", value.size(), kAttachmentName,
                                    kAttachmentFields));
        }
        for (std::size_t i = 0; i < value.size(); ++i) *members[i] = QP_TRY(read_text(value[i]));
        return attachment;
    }
    const Record record(value, kAttachmentName);
    // A value that is neither an array nor an object is refused here, before a key is looked up.
    QP_CHECK(record.expect_object());
    const char* const keys[kAttachmentFields] = {"path", "name", "caption", "mediaType"};
    for (std::size_t i = 0; i < kAttachmentFields; ++i) {
        // A missing key is empty text, but a key that is there must hold text.
        if (record.any(keys[i])) *members[i] = QP_TRY(record.text(keys[i]));
    }
    return attachment;
}

// Keeps the key name in one place for the handlers that take a template id.
Result<std::int64_t> template_id(const Args& args) { return args.i64("templateId"); }

// Decodes a compound argument with a record reader, putting the reader's detail under the key.
template <class Read>
auto decode(const Args& args, std::string_view key, const char* name, Read read)
    -> Result<typename std::invoke_result_t<Read, const Record&>::value_type> {
    // The return type follows the reader: one that returns a Result of TemplateQuery makes decode
    // return a Result of TemplateQuery, so a new compound argument needs just a reader and a name.
    const auto raw = QP_TRY(args.object(key));
    auto decoded = read(Record(raw, name));
    if (!decoded) return fail(args.invalid(key, decoded.error()));
    // Moves the value out of the local result, which is not used again, and so avoids copying its
    // texts and lists.
    return std::move(*decoded);
}

Result<templates::MessageTemplateInput> input_of(const Args& args) {
    return decode(args, "input", "struct MessageTemplateInput", read_template_input);
}

Result<Json> create_message_template(const state::AppState& state, const Args& args) {
    const auto input = QP_TRY(input_of(args));
    return templates::to_json(QP_TRY(templates::create_template(state.database, input)));
}

Result<Json> get_message_template(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(template_id(args));
    return templates::to_json(QP_TRY(templates::get_template(state.database, id)));
}

Result<Json> update_message_template(const state::AppState& state, const Args& args) {
    // The id is decoded before the input, so when both are wrong the error is about the id.
    // Neither error reaches the database.
    const auto id = QP_TRY(template_id(args));
    const auto input = QP_TRY(input_of(args));
    return templates::to_json(QP_TRY(templates::update_template(state.database, id, input)));
}

Result<Json> duplicate_message_template(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(template_id(args));
    return templates::to_json(QP_TRY(templates::duplicate_template(state.database, id)));
}

Result<Json> set_message_template_favourite(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(template_id(args));
    const auto favourite = QP_TRY(args.boolean("favourite"));
    return templates::to_json(QP_TRY(templates::set_favourite(state.database, id, favourite)));
}

Result<Json> delete_message_template(const state::AppState& state, const Args& args) {
    const auto id = QP_TRY(template_id(args));
    // After a delete there is no template to show, so the answer is null; a failure is passed on
    // as the command's error.
    QP_CHECK(templates::delete_template(state.database, id));
    return Json(nullptr);
}

Result<Json> list_message_templates(const state::AppState& state, const Args& args) {
    const auto query = QP_TRY(decode(args, "query", "struct TemplateQuery", read_template_query));
    return templates::to_json(QP_TRY(templates::list_templates(state.database, query)));
}

Result<Json> list_template_categories(const state::AppState& state, const Args&) {
    return Json(QP_TRY(templates::list_categories(state.database)));
}

Result<Json> create_template_category(const state::AppState& state, const Args& args) {
    const auto name = QP_TRY(args.text("name"));
    return Json(QP_TRY(templates::create_category(state.database, name)));
}

}  // namespace

Result<std::vector<campaigns::CampaignAttachment>> read_attachments(const Json& value) {
    // An empty array is fine and gives an empty list, while null or a single object is refused.
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<campaigns::CampaignAttachment> attachments;
    attachments.reserve(value.size());
    // One bad element fails the whole list, and the attachments read so far are dropped with the
    // local vector.
    for (const auto& element : value) attachments.push_back(QP_TRY(read_attachment(element)));
    return attachments;
}

Result<templates::MessageTemplateInput> read_template_input(const Record& record) {
    QP_CHECK(record.expect_object());
    templates::MessageTemplateInput input;
    // The fields are required and read in this order, so the first one that is missing or has the
    // wrong type decides the error.
    input.name = QP_TRY(record.text("name"));
    input.template_type = QP_TRY(record.text("templateType"));
    input.category = QP_TRY(record.text("category"));
    input.description = QP_TRY(record.text("description"));
    input.message = QP_TRY(record.text("message"));
    // The attachments are fetched untyped because their elements may be arrays or objects. The key
    // itself must be there; a template without attachments sends [].
    input.attachments = QP_TRY(read_attachments(QP_TRY(record.any("attachments"))));
    input.tags = QP_TRY(record.text_list("tags"));
    input.language = QP_TRY(record.text("language"));
    return input;
}

Result<templates::TemplateQuery> read_template_query(const Record& record) {
    QP_CHECK(record.expect_object());
    // Separates a filter that was left out, which keeps the TemplateQuery default, from one that
    // is there and must have its type. {"search": "sale"} sets the search and leaves the other
    // four filters alone.
    const auto present = [&](std::string_view field) { return record.any(field).has_value(); };
    templates::TemplateQuery query;
    if (present("search")) query.search = QP_TRY(record.text("search"));
    if (present("templateType")) query.template_type = QP_TRY(record.text("templateType"));
    if (present("category")) query.category = QP_TRY(record.text("category"));
    if (present("language")) query.language = QP_TRY(record.text("language"));
    if (present("favouriteOnly")) query.favourite_only = QP_TRY(record.boolean("favouriteOnly"));
    return query;
}

// The names given here are what callers use to reach the handlers. Each one runs on the UI thread,
// so a slow store call would hold up the interface.
void register_template_commands(Dispatcher& dispatcher) {
    dispatcher.add("create_message_template", Mode::UiThread, create_message_template);
    dispatcher.add("get_message_template", Mode::UiThread, get_message_template);
    dispatcher.add("update_message_template", Mode::UiThread, update_message_template);
    dispatcher.add("duplicate_message_template", Mode::UiThread, duplicate_message_template);
    dispatcher.add("set_message_template_favourite", Mode::UiThread, set_message_template_favourite);
    dispatcher.add("delete_message_template", Mode::UiThread, delete_message_template);
    dispatcher.add("list_message_templates", Mode::UiThread, list_message_templates);
    dispatcher.add("list_template_categories", Mode::UiThread, list_template_categories);
    dispatcher.add("create_template_category", Mode::UiThread, create_template_category);
}

}  // namespace qp::commands
