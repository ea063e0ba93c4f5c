// The reader of delimited contact files (CSV, TSV, TXT). The file is at most 50 MiB, so it is read into
// memory once and parsed there; rows keep only their non-empty fields.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/utf8.hpp"
#include "contacts/import_file.hpp"

namespace qp::contacts {

namespace {

Result<std::string> read_bytes(int fd) {
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(kImportFileReadFailed);
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The separator from the first line's counts: comma, tab, semicolon, vertical bar in that order, a later
// candidate taking over unless the current one occurs strictly more often. Zero means one column.
char detect_separator(std::string_view first_line, std::size_t& occurrences) {
    const auto count = [&](char c) { return static_cast<std::size_t>(std::count(first_line.begin(), first_line.end(), c)); };
    char chosen = ',';
    occurrences = count(',');
    for (const char candidate : {'\t', ';', '|'}) {
        const auto n = count(candidate);
        if (!(occurrences > n)) {
            chosen = candidate;
            occurrences = n;
        }
    }
    return chosen;
}

// Collects records into the table: the first is the header, later ones are rows unless blank.
class TableBuilder {
public:
    // Takes one record's raw fields; an error ends the read.
    Status record(std::vector<std::string>& fields) {
        if (fields.size() > kMaxImportColumns) return fail(kImportFileReadFailed);
        for (const auto& field : fields) {
            if (!is_valid_utf8(field)) return fail(kImportFileReadFailed);
        }
        if (!have_header_) {
            have_header_ = true;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                auto name = trim_header(fields[i]);
                table_.header_names.push_back(name.empty() ? blank_header_name(i + 1) : std::move(name));
            }
            return ok();
        }
        ImportRow row;
        row.width = static_cast<std::uint32_t>(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto text = trim_white_space(fields[i]);
            if (!text.empty()) row.cells.push_back({static_cast<std::uint32_t>(i), std::move(text)});
        }
        if (row.cells.empty()) return ok();
        if (table_.rows.size() >= kMaxImportRows) return fail(kImportRowLimitExceeded);
        table_.rows.push_back(std::move(row));
        return ok();
    }

    ParsedImport take() { return std::move(table_); }

private:
    bool have_header_ = false;
    ParsedImport table_;
};

// RFC 4180 with the detected separator: quotes enclose separators and line breaks, a doubled quote is
// one quote, and a record ends at a line feed, a carriage return, or both together.
Result<ParsedImport> read_separated(std::string_view text, char separator) {
    TableBuilder table;
    std::vector<std::string> fields;
    std::string field;
    bool in_quotes = false;
    bool field_started = false;  // the record has content (so an empty line yields no record)
    const auto end_field = [&] {
        fields.push_back(std::move(field));
        field.clear();
    };
    const auto end_record = [&]() -> Status {
        if (!field_started && fields.empty() && field.empty()) return ok();
        end_field();
        auto status = table.record(fields);
        fields.clear();
        field_started = false;
        return status;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field.push_back('"');
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                field.push_back(c);
            }
            continue;
        }
        if (c == separator) {
            field_started = true;
            end_field();
            if (fields.size() > kMaxImportColumns) return fail(kImportFileReadFailed);
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            QP_CHECK(end_record());
        } else if (c == '"' && field.empty()) {
            // A quote opens a quoted field only at its start (after white space, which trimming drops).
            field_started = true;
            in_quotes = true;
        } else {
            field_started = true;
            field.push_back(c);
        }
    }
    // A quote still open at the end of the file swallowed the rest as one field: the file is broken, and
    // reading on would import a mangled record.
    if (in_quotes) return fail(kImportFileReadFailed);
    QP_CHECK(end_record());
    return table.take();
}

// No separator in the first line: every line is one value.
Result<ParsedImport> read_one_column(std::string_view text) {
    // The whole file is checked before any row-limit answer, so an encoding fault is always named.
    if (!is_valid_utf8(text)) return fail(kImportEncodingUnsupported);
    ParsedImport table;
    bool have_header = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!have_header) {
            have_header = true;
            auto name = trim_header(line);
            table.header_names.push_back(name.empty() ? blank_header_name(1) : std::move(name));
        } else if (auto value = trim_white_space(line); !value.empty()) {
            if (table.rows.size() >= kMaxImportRows) return fail(kImportRowLimitExceeded);
            table.rows.push_back(ImportRow{1, {ImportCell{0, std::move(value)}}});
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return table;
}

}  // namespace

Result<ParsedImport> parse_delimited(int fd) {
    const auto bytes = QP_TRY(read_bytes(fd));
    const std::string_view text(bytes);
    const auto first_line = text.substr(0, text.find('\n'));
    std::size_t occurrences = 0;
    const char separator = detect_separator(first_line, occurrences);
    if (occurrences == 0) return read_one_column(text);
    return read_separated(text, separator);
}

}  // namespace qp::contacts
