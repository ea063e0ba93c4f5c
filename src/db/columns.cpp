/*
 * Each typed read turns the column name into its position, has the current row's value checked
 * there, and fetches it only if that check passes; otherwise the error is returned through QP_TRY.
 */
#include "db/columns.hpp"

#include <algorithm>

namespace qp::db {

// Names are gathered once in column order, so a position in names_ is also the statement's column
// index, whichever row is current.
Columns::Columns(const Statement& statement) : statement_(statement) {
    const int count = statement.column_count();
    names_.reserve(static_cast<std::size_t>(count));
    for (int column = 0; column < count; ++column) names_.push_back(statement.column_name(column));
}

Result<int> Columns::checked(std::string_view name, Statement::Type wanted, bool null_allowed) const {
    // The match is exact, including case, and the first of two equally named columns wins.
    const auto found = std::find(names_.begin(), names_.end(), name);
    // Only a decoder that names a column its own query does not select gets here.
    if (found == names_.end()) return fail("no column named " + std::string(name));
    const int column = static_cast<int>(found - names_.begin());
    if (auto mismatch = statement_.type_mismatch(column, wanted, null_allowed)) return fail(std::move(*mismatch));
    return column;
}

Result<std::int64_t> Columns::int64(std::string_view name) const {
    return statement_.int64(QP_TRY(checked(name, Statement::Type::Integer, false)));
}

Result<bool> Columns::boolean(std::string_view name) const {
    return statement_.boolean(QP_TRY(checked(name, Statement::Type::Integer, false)));
}

Result<std::string> Columns::text(std::string_view name) const {
    return statement_.text(QP_TRY(checked(name, Statement::Type::Text, false)));
}

// Only this reader passes null_allowed as true; the others ask for a value.
Result<std::optional<std::string>> Columns::optional_text(std::string_view name) const {
    return statement_.optional_text(QP_TRY(checked(name, Statement::Type::Text, true)));
}

}  // namespace qp::db
