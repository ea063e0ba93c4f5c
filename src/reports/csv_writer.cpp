/*
 * Builds delimited records in two layers. The formula guard changes a field's text first, then
 * csv_field decides on quotes and csv_record joins the results, so an added apostrophe ends up
 * inside the quotes.
 */
#include "reports/csv_writer.hpp"

namespace qp::reports {

namespace {

bool is_plain_username(std::string_view value) {
    // A lone "@" has no name after it and does not count, so it keeps the guard.
    if (value.size() < 2 || value.front() != '@') return false;
    for (char c : value.substr(1)) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) return false;
    }
    return true;
}

}  // namespace

std::string csv_field(std::string_view value, char separator) {
    if (value.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string_view::npos) {
        return std::string(value);
    }
    std::string quoted = "\"";
    for (char c : value) {
        // An inner quote is written twice: a"b becomes "a""b".
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string csv_record(const std::vector<std::string>& fields, char separator) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line.push_back(separator);
        line += csv_field(fields[i], separator);
    }
    // The line feed is added even for an empty list, which gives a blank line.
    line.push_back('\n');
    return line;
}

std::string formula_guarded(std::string_view value, UsernameCells usernames) {
    // front() is undefined on an empty view, so this test has to come first.
    if (value.empty()) return {};
    const char first = value.front();
    const bool formula_like = first == '=' || first == '+' || first == '-' || first == '@';
    // Only the first character decides, so "-5" becomes "'-5" too. With Plain, "@anna_1" passes
    // unchanged while "@SUM(A1)" is still guarded.
    if (!formula_like || (usernames == UsernameCells::Plain && is_plain_username(value))) return std::string(value);
    std::string guarded = "'";
    guarded += value;
    return guarded;
}

std::string guarded_csv_record(const std::vector<std::string>& fields, UsernameCells usernames, char separator) {
    std::vector<std::string> guarded;
    guarded.reserve(fields.size());
    for (const auto& field : fields) guarded.push_back(formula_guarded(field, usernames));
    return csv_record(guarded, separator);
}

}  // namespace qp::reports
