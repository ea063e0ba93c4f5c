#include "contacts/validation_contacts.hpp"

#include <unordered_map>

#include "contacts/contact_rules.hpp"
#include "contacts/export_reading.hpp"

namespace qp::contacts {

namespace {

using Counts = std::unordered_map<std::string, std::uint32_t>;

bool well_formed_phone(const std::string& phone) {
    if (phone.size() < 8 || phone.size() > 20 || phone.front() != '+') return false;
    return phone.find_first_not_of("0123456789", 1) == std::string::npos;
}

void count(Counts& counts, const std::optional<std::string>& value) {
    if (value) ++counts[unicode_lower(*value)];
}

bool shared(const Counts& counts, const std::optional<std::string>& value) {
    if (!value) return false;
    const auto it = counts.find(unicode_lower(*value));
    return it != counts.end() && it->second > 1;
}

std::vector<std::string> issue_codes(const Contact& contact, const Counts& phones, const Counts& usernames) {
    std::vector<std::string> codes;
    if (contact.phone_number) {
        if (!well_formed_phone(*contact.phone_number)) codes.emplace_back("invalid_phone");
        if (contact.country_code && !contact.phone_number->starts_with(*contact.country_code)) {
            codes.emplace_back("country_prefix_mismatch");
        }
    }
    if (contact.telegram_username && !valid_username(*contact.telegram_username)) codes.emplace_back("invalid_username");
    if (!contact.phone_number && !contact.telegram_username && !contact.email) codes.emplace_back("missing_contact_method");
    if (shared(phones, contact.phone_number)) codes.emplace_back("duplicate_phone");
    if (shared(usernames, contact.telegram_username)) codes.emplace_back("duplicate_username");
    return codes;
}

}  // namespace

Json to_json(const ContactValidationReport& report) {
    Json items = Json::array();
    for (const auto& item : report.items) {
        items.push_back(
            Json{{"contactId", item.contact_id}, {"displayName", item.display_name}, {"issueCodes", item.issue_codes}});
    }
    return Json{{"checked", report.checked},
                {"valid", report.valid},
                {"invalid", report.invalid},
                {"truncated", report.truncated},
                {"items", std::move(items)}};
}

Result<ContactValidationReport> validate_contacts(const db::Database& database) {
    // Duplicate codes need the counts over every contact first, so the contacts are read twice: once for
    // the two count tables, once for the codes. Both passes read one snapshot, and neither keeps the
    // contacts themselves.
    const auto connection = QP_TRY(database.connect());
    // A read snapshot: nothing is written inside it.
    auto snapshot = db::Transaction::begin(connection);
    if (!snapshot) return fail("CONTACT_LIST_FAILED:" + snapshot.error());
    const ContactQuery newest_first;
    Counts phones;
    Counts usernames;
    QP_CHECK(read_filtered_contacts(connection, newest_first, {}, [&](std::vector<Contact>& batch) -> Status {
        for (const auto& contact : batch) {
            count(phones, contact.phone_number);
            count(usernames, contact.telegram_username);
        }
        return ok();
    }, false));
    ContactValidationReport report;
    QP_CHECK(read_filtered_contacts(connection, newest_first, {}, [&](std::vector<Contact>& batch) -> Status {
        for (auto& contact : batch) {
            auto codes = issue_codes(contact, phones, usernames);
            ++report.checked;
            if (codes.empty()) continue;
            ++report.invalid;
            if (report.items.size() < kMaxValidationItems) {
                report.items.push_back({contact.id, std::move(contact.display_name), std::move(codes)});
            }
        }
        return ok();
    }, false));
    report.valid = report.checked - report.invalid;
    report.truncated = report.invalid > report.items.size();
    return report;
}

}  // namespace qp::contacts
