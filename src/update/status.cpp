/*
 * Converts an update status to JSON text and back, and keeps it in row 1 of software_update_state
 * beside the channel and the ignored version. persist_status writes the text; read_status fetches
 * the row through stored_state, parses it and falls back to the initial status when the result is
 * absent, unreadable or from another program version. The ignored flag of a parsed status is
 * worked out anew from the row at each read, so ignoring a version changes one column and leaves
 * the stored JSON alone. The writing and reading halves must agree on keys and types.
 */
#include "update/status.hpp"

#include <set>

#include "update/version.hpp"

namespace qp::update {

namespace {

constexpr const char* kNotCheckedMessage = "Updates have not been checked yet.";

// An absent value is written as null and its key stays; optional_text_field reads both null and a
// missing key as absent.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// parse_notes demands exactly these four keys, so a change here needs the same change there.
Json notes_json(const UpdateNotes& notes) {
    Json json = Json::object();
    json["added"] = notes.added;
    json["changed"] = notes.changed;
    json["fixed"] = notes.fixed;
    json["security"] = notes.security;
    return json;
}

// A key added here but not to the list in parse_artifact would make each stored status with an
// artifact unreadable, and read_status would then answer with the initial status.
Json artifact_json(const UpdateArtifact& artifact) {
    Json json = Json::object();
    json["platform"] = artifact.platform;
    json["architecture"] = artifact.architecture;
    json["packageType"] = artifact.package_type;
    json["url"] = artifact.url;
    json["fileName"] = artifact.file_name;
    json["size"] = artifact.size;
    json["sha256"] = artifact.sha256;
    json["signature"] = optional_text(artifact.signature);
    json["signingKeyId"] = optional_text(artifact.signing_key_id);
    json["minimumOsVersion"] = optional_text(artifact.minimum_os_version);
    return json;
}

}  // namespace

// nlohmann/json would keep one of two equal keys silently, so repeats are watched for while parsing.
Result<Json> parse_without_repeats(std::string_view text) {
    // One set of seen keys for each object still open, the innermost last. {"a":{"a":1}} is fine
    // because the inner "a" goes into a second set, while {"a":1,"a":2} fails on the second
    // insert.
    std::vector<std::set<std::string>> open;
    bool repeated = false;
    Json parsed;
    try {
        parsed = Json::parse(text, [&](int, nlohmann::detail::parse_event_t event, Json& value) {
            using nlohmann::detail::parse_event_t;
            if (event == parse_event_t::object_start) open.emplace_back();
            if (event == parse_event_t::object_end && !open.empty()) open.pop_back();
            if (event == parse_event_t::key && !open.empty() && !open.back().insert(value.get<std::string>()).second)
                repeated = true;
            // True keeps the value in the result. A repeat is only noted, so parsing runs to the
            // end and a syntax error is reported in preference to it.
            return true;
        });
    } catch (const std::exception& error) {
        // The JSON library throws on malformed text; turning that into a failed Result spares
        // callers a second way of handling errors.
        return fail(error.what());
    }
    if (repeated) return fail("a key is repeated");
    return parsed;
}

namespace {

// A missing key, a null and a value of another type all fail alike.
Result<std::string> required_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fail(std::string("bad ") + key);
    return it->get<std::string>();
}

Result<bool> required_bool(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return fail(std::string("bad ") + key);
    return it->get<bool>();
}

// Only a value that is present, not null and not a string is an error.
Result<std::optional<std::string>> optional_text_field(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(std::string("bad ") + key);
    return std::optional<std::string>(it->get<std::string>());
}

// An empty array is valid, but a single entry that is not a string refuses the whole list.
Result<std::vector<std::string>> text_list(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return fail(std::string("bad ") + key);
    std::vector<std::string> lines;
    for (const auto& line : *it) {
        if (!line.is_string()) return fail(std::string("bad ") + key);
        lines.push_back(line.get<std::string>());
    }
    return lines;
}

// Finds surplus keys, not missing ones; the readers of the required fields catch those.
bool only_keys(const Json& object, std::initializer_list<const char*> keys) {
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const char* allowed : keys) known = known || key == allowed;
        if (!known) return false;
    }
    return true;
}

Result<UpdateNotes> parse_notes(const Json& json) {
    if (!json.is_object() || !only_keys(json, {"added", "changed", "fixed", "security"})) return fail("bad notes");
    UpdateNotes notes;
    notes.added = QP_TRY(text_list(json, "added"));
    notes.changed = QP_TRY(text_list(json, "changed"));
    notes.fixed = QP_TRY(text_list(json, "fixed"));
    notes.security = QP_TRY(text_list(json, "security"));
    return notes;
}

Result<UpdateArtifact> parse_artifact(const Json& json) {
    // Strict about keys and types only: the address, hash and signature are taken as text, without
    // a look at their content.
    if (!json.is_object() || !only_keys(json, {"platform", "architecture", "packageType", "url", "fileName", "size",
                                               "sha256", "signature", "signingKeyId", "minimumOsVersion"}))
        return fail("bad artifact");
    UpdateArtifact artifact;
    artifact.platform = QP_TRY(required_text(json, "platform"));
    artifact.architecture = QP_TRY(required_text(json, "architecture"));
    artifact.package_type = QP_TRY(required_text(json, "packageType"));
    artifact.url = QP_TRY(required_text(json, "url"));
    artifact.file_name = QP_TRY(required_text(json, "fileName"));
    auto size = json.find("size");
    // The parser stores 12 as unsigned and -1 as signed, so -1 fails the second test; 1.5 is
    // neither and fails too. Testing for unsigned first keeps sizes beyond the signed 64-bit range
    // from being converted to a signed number.
    if (size == json.end() || !(size->is_number_unsigned() || (size->is_number_integer() && size->get<std::int64_t>() >= 0)))
        return fail("bad size");
    artifact.size = size->get<std::uint64_t>();
    artifact.sha256 = QP_TRY(required_text(json, "sha256"));
    artifact.signature = QP_TRY(optional_text_field(json, "signature"));
    artifact.signing_key_id = QP_TRY(optional_text_field(json, "signingKeyId"));
    artifact.minimum_os_version = QP_TRY(optional_text_field(json, "minimumOsVersion"));
    return artifact;
}

}  // namespace

UpdateStatus UpdateStatus::initial(const std::string& channel, const std::optional<std::string>& ignored_optional_version) {
    UpdateStatus status;
    status.state = "not_checked";
    status.current_version = kAppVersion;
    // With no latest version known there is nothing to compare, so the flag says only that some
    // ignored version is stored.
    status.ignored = ignored_optional_version.has_value();
    status.message = kNotCheckedMessage;
    status.channel = channel;
    status.download_page_url = kOfficialDownloadPageUrl;
    return status;
}

// Carries no latest version, notes or artifact. Once saved it replaces the previous result, so an
// update found earlier is no longer in the row.
UpdateStatus UpdateStatus::failure(const std::string& channel, const std::optional<std::string>& last_checked_at,
                                   const std::string& error_code, const std::string& message) {
    UpdateStatus status;
    status.state = "error";
    status.current_version = kAppVersion;
    status.message = message;
    status.error_code = error_code;
    status.channel = channel;
    status.last_checked_at = last_checked_at;
    // Keeps the download page reachable even though the check brought no address.
    status.download_page_url = kOfficialDownloadPageUrl;
    return status;
}

// These keys are also the stored format that parse_status reads. Renaming a required one makes
// existing rows unreadable; renaming an optional one loses its stored value without an error.
Json to_json(const UpdateStatus& status) {
    Json json = Json::object();
    json["state"] = status.state;
    json["currentVersion"] = status.current_version;
    json["latestVersion"] = optional_text(status.latest_version);
    json["updateAvailable"] = status.update_available;
    json["mandatory"] = status.mandatory;
    json["ignored"] = status.ignored;
    json["reason"] = optional_text(status.reason);
    json["message"] = status.message;
    json["errorCode"] = optional_text(status.error_code);
    json["channel"] = status.channel;
    json["releaseType"] = optional_text(status.release_type);
    json["minimumSupportedVersion"] = optional_text(status.minimum_supported_version);
    json["publishedAt"] = optional_text(status.published_at);
    json["lastCheckedAt"] = optional_text(status.last_checked_at);
    json["notes"] = notes_json(status.notes);
    json["downloadPageUrl"] = status.download_page_url;
    json["artifact"] = status.artifact ? artifact_json(*status.artifact) : Json(nullptr);
    return json;
}

std::string to_text(const UpdateStatus& status) {
    // Compact, on one line. The replace handler puts the Unicode replacement character in place of
    // invalid UTF-8, where the default would throw; messages and notes can hold text from outside
    // the program.
    return to_json(status).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Stops at the first bad field. Unknown keys at this level are ignored, unlike those inside notes
// and artifact, which are refused.
Result<UpdateStatus> parse_status(std::string_view text) {
    auto json = QP_TRY(parse_without_repeats(text));
    if (!json.is_object()) return fail("not an object");
    UpdateStatus status;
    status.state = QP_TRY(required_text(json, "state"));
    status.current_version = QP_TRY(required_text(json, "currentVersion"));
    status.latest_version = QP_TRY(optional_text_field(json, "latestVersion"));
    status.update_available = QP_TRY(required_bool(json, "updateAvailable"));
    status.mandatory = QP_TRY(required_bool(json, "mandatory"));
    status.ignored = QP_TRY(required_bool(json, "ignored"));
    status.reason = QP_TRY(optional_text_field(json, "reason"));
    status.message = QP_TRY(required_text(json, "message"));
    status.error_code = QP_TRY(optional_text_field(json, "errorCode"));
    status.channel = QP_TRY(required_text(json, "channel"));
    status.release_type = QP_TRY(optional_text_field(json, "releaseType"));
    status.minimum_supported_version = QP_TRY(optional_text_field(json, "minimumSupportedVersion"));
    status.published_at = QP_TRY(optional_text_field(json, "publishedAt"));
    status.last_checked_at = QP_TRY(optional_text_field(json, "lastCheckedAt"));
    auto notes = json.find("notes");
    // Notes must be present even when all four lists are empty, whereas the artifact may be null
    // or missing.
    if (notes == json.end()) return fail("missing notes");
    status.notes = QP_TRY(parse_notes(*notes));
    status.download_page_url = QP_TRY(required_text(json, "downloadPageUrl"));
    if (auto artifact = json.find("artifact"); artifact != json.end() && !artifact->is_null())
        status.artifact = QP_TRY(parse_artifact(*artifact));
    return status;
}

Result<StoredUpdateState> stored_state(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    // Wrapped in a lambda so that each failure inside, from preparing to type checks, gets the
    // same prefix in one place below.
    auto read = [&]() -> Result<StoredUpdateState> {
        auto statement = QP_TRY(connection.prepare(
            "SELECT update_channel, last_update_check_at, last_update_check_result, ignored_optional_version "
            "FROM software_update_state WHERE id = 1"));
        // No row is an error here: nothing in this code inserts row 1, and the other functions
        // only update it.
        if (!QP_TRY(statement.step())) return fail("no row 1 in software_update_state");
        using Type = db::Statement::Type;
        // The channel is required; the other three columns may be null, as before the first check.
        if (auto mismatch = statement.type_mismatch(0, Type::Text)) return fail(*mismatch);
        for (int column = 1; column < 4; ++column)
            if (auto mismatch = statement.type_mismatch(column, Type::Text, true)) return fail(*mismatch);
        // Filled by position, so the SELECT order must match the struct's fields. The last three
        // are all optional text, and swapping two of them would still compile.
        return StoredUpdateState{statement.text(0), statement.optional_text(1), statement.optional_text(2),
                                 statement.optional_text(3)};
    };
    auto state = read();
    if (!state) return fail("Unable to read software update state: " + state.error());
    return state;
}

Result<UpdateStatus> read_status(const db::Database& database) {
    auto stored = QP_TRY(stored_state(database));
    auto initial = UpdateStatus::initial(stored.channel, stored.ignored_optional_version);
    if (!stored.last_check_result) return initial;
    auto status = parse_status(*stored.last_check_result);
    // A result recorded by another program version compared the latest release with that version,
    // so after an upgrade it no longer applies. An unreadable result is treated the same way,
    // without an error.
    if (!status || status->current_version != kAppVersion) return initial;
    if (status->mandatory) {
        // A mandatory update cannot be ignored, even when its version equals the stored ignored
        // one.
        status->ignored = false;
    } else {
        status->ignored = status->latest_version == stored.ignored_optional_version;
    }
    return status;
}

Status persist_status(const db::Database& database, const UpdateStatus& status) {
    auto text = to_text(status);
    auto connection = QP_TRY(database.connect());
    // Touches only the check's own columns, so a channel or ignored version changed while the
    // request was running is kept. The time column and the lastCheckedAt in the JSON come from the
    // same status and therefore agree.
    auto statement = connection.prepare(
        "UPDATE software_update_state SET last_update_check_at = ?1, last_update_check_result = ?2, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = 1");
    if (!statement) return fail("Unable to save software update state: " + statement.error());
    statement->bind(1, status.last_checked_at).bind(2, text);
    if (auto done = statement->run(); !done) return fail("Unable to save software update state: " + done.error());
    return ok();
}

// Stores whatever it is given; the conditions are in ignore_offered_version. There is one slot, so
// a new version replaces the one ignored before.
Status save_ignored_version(const db::Database& database, const std::string& version) {
    auto connection = QP_TRY(database.connect());
    auto statement = connection.prepare(
        "UPDATE software_update_state SET ignored_optional_version = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = 1");
    if (!statement) return fail("Unable to save the ignored update: " + statement.error());
    statement->bind(1, version);
    if (auto done = statement->run(); !done) return fail("Unable to save the ignored update: " + done.error());
    return ok();
}

Result<UpdateStatus> ignore_offered_version(const db::Database& database, const std::string& version) {
    auto status = QP_TRY(read_status(database));
    // The version is compared with the stored offer, not taken on the caller's word: with 2.1.0 on
    // offer, a request to ignore 2.0.0 is refused, and so is any request while the offer is
    // mandatory.
    const bool offered = status.update_available && !status.mandatory && status.latest_version &&
                         *status.latest_version == version;
    if (!offered) return fail(kOnlyOfferedUpdateCanBeIgnored);
    // Matching the offer proves only that both texts are equal, so the form of the version is
    // checked before it is saved.
    if (!parse_release_version(version)) return fail(kInvalidUpdateVersion);
    QP_CHECK(save_ignored_version(database, version));
    // Reads the row again, so the returned status already shows the version as ignored.
    return read_status(database);
}

}  // namespace qp::update
