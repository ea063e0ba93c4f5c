// Delimited text as the exports write it: RFC 4180 quoting, only where a field needs it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qp::reports {

// The field, in double quotes with inner quotes doubled when it holds the separator, a quote, a
// carriage return or a line feed; otherwise unchanged.
std::string csv_field(std::string_view value, char separator = ',');

// The fields joined by the separator and ended by a line feed.
std::string csv_record(const std::vector<std::string>& fields, char separator = ',');

}  // namespace qp::reports
