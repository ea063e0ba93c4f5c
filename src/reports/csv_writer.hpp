// Delimited text as the exports write it: RFC 4180 quoting, only where a field needs it, and the guard
// that keeps a spreadsheet from running a cell as a formula.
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

// Whether "@" followed only by ASCII letters, digits and "_" is left as it is. Such a value is a
// username the application formed itself and no spreadsheet runs it; a writer whose "@" values may
// come from anywhere else keeps the guard on them.
enum class UsernameCells { Guarded, Plain };

// Spreadsheet programs run a cell that starts with "=", "+", "-" or "@"; an apostrophe in front keeps
// it text.
std::string formula_guarded(std::string_view value, UsernameCells usernames = UsernameCells::Guarded);

// csv_record of the guarded fields.
std::string guarded_csv_record(const std::vector<std::string>& fields, UsernameCells usernames,
                               char separator = ',');

}  // namespace qp::reports
