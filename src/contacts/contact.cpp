/*
 * Builds the JSON answers for contact records. A page converts each of its contacts, and a contact
 * converts its tags, so a change to one record's shape shows up in every answer that holds it.
 * Single tags and statistics go through write_record, while contacts and pages are written out key
 * by key.
 */
#include "contacts/contact.hpp"

namespace qp::contacts {

Json to_json(const ContactTag& tag) { return write_record(tag); }

Json to_json(const std::vector<ContactTag>& tags) {
    // Starting from an explicit array makes an empty tag list answer as [] and not as null.
    Json array = Json::array();
    for (const auto& tag : tags) array.push_back(to_json(tag));
    return array;
}

Json to_json(const Contact& contact) {
    // An unset value keeps its key and is written as null; a value that is set but empty stays "".
    const auto optional = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    Json custom_fields = Json::object();
    for (const auto& [key, value] : contact.custom_fields) custom_fields[key] = value;
    Json json = Json::object();
    json["id"] = contact.id;
    json["firstName"] = contact.first_name;
    json["lastName"] = contact.last_name;
    json["displayName"] = contact.display_name;
    json["phoneNumber"] = optional(contact.phone_number);
    json["countryCode"] = optional(contact.country_code);
    json["telegramUsername"] = optional(contact.telegram_username);
    json["telegramUserId"] = optional(contact.telegram_user_id);
    json["email"] = optional(contact.email);
    json["company"] = contact.company;
    json["address"] = contact.address;
    json["notes"] = contact.notes;
    json["source"] = contact.source;
    json["customFields"] = std::move(custom_fields);
    json["consentStatus"] = contact.consent_status;
    json["isOptedOut"] = contact.is_opted_out;
    json["dateAdded"] = contact.date_added;
    json["lastContactedAt"] = optional(contact.last_contacted_at);
    json["updatedAt"] = contact.updated_at;
    json["tags"] = to_json(contact.tags);
    return json;
}

// The counts are passed on as the list query worked them out: 51 matches at 25 a page give a
// pageCount of 3.
Json to_json(const ContactPage& page) {
    Json items = Json::array();
    for (const auto& contact : page.items) items.push_back(to_json(contact));
    Json json = Json::object();
    json["items"] = std::move(items);
    json["total"] = page.total;
    json["page"] = page.page;
    json["pageSize"] = page.page_size;
    json["pageCount"] = page.page_count;
    return json;
}

Json to_json(const ContactStats& stats) { return write_record(stats); }

}  // namespace qp::contacts
