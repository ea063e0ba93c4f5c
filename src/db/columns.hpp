// Reading query results by column name. A decoder names the columns it wants instead of repeating
// their positions, and every read checks the column's storage class first: a row that does not fit
// is refused rather than coerced, with Statement::type_mismatch's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "db/sqlite.hpp"

namespace qp::db {

// The columns of one prepared statement, looked up by name in whatever row it currently stands on.
// Holds a reference: the statement must outlive it.
class Columns {
public:
    explicit Columns(const Statement& statement);

    Result<std::int64_t> int64(std::string_view name) const;
    // Any non-zero integer is true.
    Result<bool> boolean(std::string_view name) const;
    Result<std::string> text(std::string_view name) const;
    Result<std::optional<std::string>> optional_text(std::string_view name) const;

private:
    // The column's index once its current value has the wanted storage class.
    Result<int> checked(std::string_view name, Statement::Type wanted, bool null_allowed) const;

    const Statement& statement_;
    std::vector<std::string> names_;
};

// Steps through a prepared and bound query, decoding each row with decode(const Columns&). The first
// step runs the query, so its failure is prefixed with load_failed; later steps only walk the rows, so
// they and the decoder's refusals are prefixed with decode_failed. One bad row fails the whole list.
template <class Row, class Decode>
Result<std::vector<Row>> read_rows(Statement& statement, std::string_view load_failed, std::string_view decode_failed,
                                   Decode decode) {
    const Columns columns(statement);
    std::vector<Row> rows;
    for (bool first = true;; first = false) {
        auto row = statement.step();
        if (!row) return fail(std::string(first ? load_failed : decode_failed) + row.error());
        if (!*row) return rows;
        Result<Row> decoded = decode(columns);
        if (!decoded) return fail(std::string(decode_failed) + decoded.error());
        rows.push_back(std::move(*decoded));
    }
}

}  // namespace qp::db
