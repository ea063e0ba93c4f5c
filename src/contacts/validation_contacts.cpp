#include "common/unicode_text.hpp"
#include "contacts/validation_contacts.hpp"

#include <functional>

#include "common/heap.hpp"
#include "contacts/contact_rules.hpp"
#include "contacts/export_reading.hpp"
#include "contacts/shared_values.hpp"

namespace qp::contacts {

namespace {

bool well_formed_phone(const std::string& phone) {
    if (phone.size() < 8 || phone.size() > 20 || phone.front() != '+') return false;
    return phone.find_first_not_of("0123456789", 1) == std::string::npos;
}

// The two kinds of value that several contacts must not share, each compared after full lower-casing.
struct SharedContactValues {
    SharedValues phones;
    SharedValues usernames;

    using Sight = void (SharedValues::*)(std::uint32_t, std::string_view);
    void see(Sight sight, bool phones_too, bool usernames_too, std::uint32_t position, const Contact& contact) {
        if (phones_too && contact.phone_number) (phones.*sight)(position, unicode_lower_case(*contact.phone_number));
        if (usernames_too && contact.telegram_username) {
            (usernames.*sight)(position, unicode_lower_case(*contact.telegram_username));
        }
    }
};

std::vector<std::string> issue_codes(const Contact& contact, bool shared_phone, bool shared_username) {
    std::vector<std::string> codes;
    if (contact.phone_number) {
        if (!well_formed_phone(*contact.phone_number)) codes.emplace_back("invalid_phone");
        if (contact.country_code && !contact.phone_number->starts_with(*contact.country_code)) {
            codes.emplace_back("country_prefix_mismatch");
        }
    }
    if (contact.telegram_username && !valid_username(*contact.telegram_username)) codes.emplace_back("invalid_username");
    if (!contact.phone_number && !contact.telegram_username && !contact.email) codes.emplace_back("missing_contact_method");
    if (shared_phone) codes.emplace_back("duplicate_phone");
    if (shared_username) codes.emplace_back("duplicate_username");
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
    // Duplicate codes need every contact seen first, so the contacts are read more than once, always in the
    // same order from one snapshot: once for the fingerprints of their phones and usernames, once more for
    // the texts behind fingerprints met twice (only when there are any), and once for the codes. No pass
    // keeps the contacts themselves. What the passes allocated is handed back at the end: the report holds
    // at most 1000 items.
    const ReleaseFreedMemoryOnExit release;
    const auto connection = QP_TRY(database.connect());
    // Its page cache fills with the contacts it reads: closed at the end, it hands them back with the rest.
    connection.close_after_use();
    // A read snapshot: nothing is written inside it.
    auto snapshot = db::Transaction::begin(connection);
    if (!snapshot) return fail("CONTACT_LIST_FAILED:" + snapshot.error());
    const ContactQuery newest_first;
    SharedContactValues values;
    const auto pass = [&](const std::function<void(std::uint32_t, Contact&)>& each,
                          const std::function<void(std::int64_t)>& started = {}) {
        std::uint32_t position = 0;
        return read_filtered_contacts(connection, newest_first, started, [&](std::vector<Contact>& batch) -> Status {
            for (auto& contact : batch) each(position++, contact);
            return ok();
        }, false);
    };
    QP_CHECK(pass([&](std::uint32_t position, Contact& contact) {
        values.see(&SharedValues::add, true, true, position, contact);
    }, [&](std::int64_t total) {
        values.phones = SharedValues(static_cast<std::size_t>(total));
        values.usernames = SharedValues(static_cast<std::size_t>(total));
    }));
    const bool phones_again = values.phones.needs_second_sight();
    const bool usernames_again = values.usernames.needs_second_sight();
    if (phones_again || usernames_again) {
        QP_CHECK(pass([&](std::uint32_t position, Contact& contact) {
            values.see(&SharedValues::confirm, phones_again, usernames_again, position, contact);
        }));
    }
    ContactValidationReport report;
    QP_CHECK(pass([&](std::uint32_t position, Contact& contact) {
        auto codes = issue_codes(contact, contact.phone_number && values.phones.shared(position),
                                 contact.telegram_username && values.usernames.shared(position));
        ++report.checked;
        if (codes.empty()) return;
        ++report.invalid;
        if (report.items.size() < kMaxValidationItems) {
            report.items.push_back({contact.id, std::move(contact.display_name), std::move(codes)});
        }
    }));
    report.valid = report.checked - report.invalid;
    report.truncated = report.invalid > report.items.size();
    return report;
}

}  // namespace qp::contacts
