// Checking the whole address book: per contact, the codes for bad formats, a missing way to reach the
// person, and phone numbers or usernames that several contacts share. Writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::contacts {

inline constexpr std::size_t kMaxValidationItems = 1000;

struct ContactValidationItem {
    std::int64_t contact_id = 0;
    std::string display_name;
    std::vector<std::string> issue_codes;
};

struct ContactValidationReport {
    std::uint64_t checked = 0;
    std::uint64_t valid = 0;
    std::uint64_t invalid = 0;
    bool truncated = false;
    std::vector<ContactValidationItem> items;  // newest first, at most kMaxValidationItems
};

Json to_json(const ContactValidationReport& report);

Result<ContactValidationReport> validate_contacts(const db::Database& database);

}  // namespace qp::contacts
