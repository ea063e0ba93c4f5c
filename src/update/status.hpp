// The software-update status: the outcome of the last update check as this version sees it, stored as
// compact JSON in the one row of software_update_state next to the ignored optional version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::update {

// The vendor's download page, fixed in the build; its host is the only one accepted for a download link.
inline constexpr const char* kOfficialDownloadPageUrl = "https://quillpost.app/download";

struct UpdateNotes {
    std::vector<std::string> added;
    std::vector<std::string> changed;
    std::vector<std::string> fixed;
    std::vector<std::string> security;
};

struct UpdateArtifact {
    std::string platform;
    std::string architecture;
    std::string package_type;
    std::string url;
    std::string file_name;
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::string> signature;
    std::optional<std::string> signing_key_id;
    std::optional<std::string> minimum_os_version;
};

struct UpdateStatus {
    std::string state;  // "not_checked", "up_to_date", "available" or "error"
    std::string current_version;
    std::optional<std::string> latest_version;
    bool update_available = false;
    bool mandatory = false;
    bool ignored = false;
    std::optional<std::string> reason;
    std::string message;
    std::optional<std::string> error_code;
    std::string channel;
    std::optional<std::string> release_type;
    std::optional<std::string> minimum_supported_version;
    std::optional<std::string> published_at;
    std::optional<std::string> last_checked_at;
    UpdateNotes notes;
    std::string download_page_url;
    std::optional<UpdateArtifact> artifact;

    static UpdateStatus initial(const std::string& channel, const std::optional<std::string>& ignored_optional_version);
    static UpdateStatus failure(const std::string& channel, const std::optional<std::string>& last_checked_at,
                                const std::string& error_code, const std::string& message);
};

// JSON text in which no object names a key twice; the stored status and the service's answer are both
// read this way.
Result<Json> parse_without_repeats(std::string_view text);

// All seventeen keys in their fixed order, nulls written.
Json to_json(const UpdateStatus& status);
// The stored form: a compact JSON text of to_json.
std::string to_text(const UpdateStatus& status);
// Reads a stored text: unknown keys skipped, optional keys may be missing or null, a repeated key or a
// missing or mistyped required key fails.
Result<UpdateStatus> parse_status(std::string_view text);

struct StoredUpdateState {
    std::string channel;
    std::optional<std::string> last_check_at;
    std::optional<std::string> last_check_result;
    std::optional<std::string> ignored_optional_version;
};

Result<StoredUpdateState> stored_state(const db::Database& database);
// The stored status of this version with `ignored` computed afresh, else the "not_checked" status.
Result<UpdateStatus> read_status(const db::Database& database);
Status persist_status(const db::Database& database, const UpdateStatus& status);
// Stores the ignored optional version exactly as given.
Status save_ignored_version(const db::Database& database, const std::string& version);

inline constexpr const char* kOnlyOfferedUpdateCanBeIgnored = "Only the currently offered optional update can be ignored.";
inline constexpr const char* kInvalidUpdateVersion = "The update version is invalid.";

// Ignores the update on offer: version must name, exactly, the optional update the stored status offers,
// and be a release version. Answers the status as it reads afterwards.
Result<UpdateStatus> ignore_offered_version(const db::Database& database, const std::string& version);

}  // namespace qp::update
