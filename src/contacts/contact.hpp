// The contact records that cross the command boundary: the stored contact, the incoming contact, the
// list query with its page, and the statistics. Plain values; nothing here touches the store.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "contacts/contact_tag.hpp"

namespace qp::contacts {

// Where a contact came from (column `source`).
inline constexpr const char* kSourceManual = "manual";
inline constexpr const char* kSourceImport = "import";
inline constexpr const char* kSourceTelegramSync = "telegram_sync";

// The consent vocabulary; the table's CHECK accepts no other value.
inline constexpr const char* kConsentUnknown = "unknown";
inline constexpr const char* kConsentConsented = "consented";
inline constexpr const char* kConsentOptedOut = "opted_out";

// Operator-defined fields. A std::map keeps the keys in byte order, which is the order they are
// stored and answered in.
using CustomFields = std::map<std::string, std::string>;

// One stored contact with its tags (ordered by tag name without regard to letter case).
struct Contact {
    std::int64_t id = 0;
    std::string first_name;
    std::string last_name;
    std::string display_name;
    std::optional<std::string> phone_number;
    std::optional<std::string> country_code;
    std::optional<std::string> telegram_username;
    std::optional<std::string> telegram_user_id;
    std::optional<std::string> email;
    std::string company;
    std::string address;
    std::string notes;
    std::string source;
    CustomFields custom_fields;
    std::string consent_status;
    bool is_opted_out = false;
    std::string date_added;
    std::optional<std::string> last_contacted_at;
    std::string updated_at;
    std::vector<ContactTag> tags;
};

// A contact as the page, the import and the Telegram sync hand it in, before normalisation.
struct ContactInput {
    std::string first_name;
    std::string last_name;
    std::string display_name;
    std::string phone_number;
    std::string country_code;
    std::string telegram_username;
    std::string telegram_user_id;
    std::string email;
    std::string company;
    std::string address;
    std::string notes;
    CustomFields custom_fields;
    std::string consent_status;
    std::vector<std::int64_t> tag_ids;
    // Whether the operator changed the consent in this edit; unset when the caller does not say. Only an
    // update reads it: a save that leaves the consent alone keeps the stored consent and opt-out flag.
    std::optional<bool> consent_changed;
};

// The filters, sort and page of the contact list (and of an export of all matching contacts).
struct ContactQuery {
    std::string search;
    std::optional<std::int64_t> tag_id;
    std::string source;
    std::string consent_status;
    std::string sort_by = "date_added";
    std::string sort_direction = "desc";
    std::uint32_t page = 1;
    std::uint32_t page_size = 25;
};

struct ContactPage {
    std::vector<Contact> items;
    std::int64_t total = 0;
    std::int64_t page = 1;
    std::int64_t page_size = 25;
    std::int64_t page_count = 0;
};

struct ContactStats {
    std::int64_t total = 0;
    std::int64_t with_phone = 0;
    std::int64_t with_username = 0;
    std::int64_t imported = 0;
    std::int64_t telegram_synced = 0;
    std::int64_t opted_out = 0;

    static constexpr auto fields() {
        return std::make_tuple(field("total", &ContactStats::total), field("withPhone", &ContactStats::with_phone),
                               field("withUsername", &ContactStats::with_username),
                               field("imported", &ContactStats::imported),
                               field("telegramSynced", &ContactStats::telegram_synced),
                               field("optedOut", &ContactStats::opted_out));
    }
};

Json to_json(const ContactTag& tag);
Json to_json(const std::vector<ContactTag>& tags);
Json to_json(const Contact& contact);
Json to_json(const ContactPage& page);
Json to_json(const ContactStats& stats);

}  // namespace qp::contacts
