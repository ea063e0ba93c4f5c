// ODS (OpenDocument): content.xml holds the tables in order. Repeated rows and columns are counted,
// never expanded, so a short file cannot describe a billion cells that cost anything.
#include <charconv>
#include <string>

#include "workbook/child_internal.hpp"
#include "workbook/zip_xml.hpp"

namespace qp::workbook::detail {

namespace {

// Element and attribute names arrive as namespace URI, "|" and local name, so the prefix a
// document picks for a namespace does not matter.
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0|";
constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0|";
constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0|";

// Compares in place, without joining the two parts, because it runs several times for each
// element; full() builds the joined string for attribute lookups.
bool is(std::string_view name, std::string_view space, std::string_view local) {
    return name.size() == space.size() + local.size() && name.substr(0, space.size()) == space &&
           name.substr(space.size()) == local;
}

std::string full(std::string_view space, std::string_view local) { return std::string(space) + std::string(local); }

// A repeat count; a missing, malformed or zero one counts once.
std::uint64_t repeat_of(const char* value) {
    if (value == nullptr) return 1;
    std::uint64_t count = 0;
    const std::string_view text(value);
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), count);
    // Zero must become 1, or the row or cell would not advance the position. A minus sign and a
    // number too large for 64 bits also end here.
    if (parsed.ec != std::errc{} || count == 0) return 1;
    return count;
}

// Follows the parser through table, row and cell of the first table. A cell's value is settled
// from its attributes at the start tag or gathered from its paragraphs, handed to the emitter at
// the cell's end, and sent with its row at the row's end.
class ContentHandler : public XmlHandler {
public:
    explicit ContentHandler(RowEmitter& emitter) : emitter_(emitter) {}

    void start(std::string_view name, const char** attributes) override {
        if (is(name, kTable, "table")) {
            // A table nested in a cell raises the depth to 2, so its rows and text are skipped and
            // its end does not finish the sheet.
            ++table_depth_;
            if (table_depth_ == 1) found_table_ = true;
            return;
        }
        if (table_depth_ != 1) return;
        if (is(name, kTable, "table-row")) {
            // Kept until the row's end, since an end tag carries no attributes.
            row_repeat_ = repeat_of(attribute(attributes, full(kTable, "number-rows-repeated")));
            column_ = 0;
            in_row_ = true;
        } else if (in_row_ && (is(name, kTable, "table-cell") || is(name, kTable, "covered-table-cell"))) {
            // Cells covered by a merged one still occupy columns; skipping them would shift every
            // later cell of the row to the left.
            start_cell(attributes);
        } else if (in_cell_ && is(name, kOffice, "annotation")) {
            // A cell's note has paragraphs of its own, which must not become part of the value.
            ++annotation_depth_;
        } else if (in_cell_ && annotation_depth_ == 0 && collect_text_) {
            if (is(name, kText, "p")) {
                // The break goes between paragraphs: three of them give two line breaks, and an
                // empty first one still counts.
                if (paragraphs_++ > 0) append("\n");
                ++paragraph_depth_;
            } else if (paragraph_depth_ > 0 && is(name, kText, "s")) {
                const auto spaces = repeat_of(attribute(attributes, full(kText, "c")));
                // The cap is one byte past the cell limit, enough to make append() fail the cell
                // without allocating whatever count the file claims.
                append(std::string(std::min<std::uint64_t>(spaces, kMaxCellBytes + 1), ' '));
            } else if (paragraph_depth_ > 0 && is(name, kText, "tab")) {
                append("\t");
            } else if (paragraph_depth_ > 0 && is(name, kText, "line-break")) {
                append("\n");
            }
        }
    }

    void end(std::string_view name) override {
        if (is(name, kTable, "table")) {
            // Makes done() true, so tables after the first are not read.
            if (--table_depth_ == 0) finished_ = true;
            return;
        }
        if (table_depth_ != 1) return;
        if (is(name, kTable, "table-row") && in_row_) {
            in_row_ = false;
            // row_ is still the index of the first repeat here, so it moves only afterwards: row 4
            // repeated 3 times is sent as 4, 5 and 6, and the next row is 7. An empty row sends
            // nothing but moves the position just the same.
            emitter_.end_row(row_, row_repeat_);
            row_ += row_repeat_;
        } else if (in_cell_ && (is(name, kTable, "table-cell") || is(name, kTable, "covered-table-cell"))) {
            finish_cell();
        } else if (in_cell_ && is(name, kOffice, "annotation")) {
            if (annotation_depth_ > 0) --annotation_depth_;
        } else if (in_cell_ && is(name, kText, "p")) {
            if (paragraph_depth_ > 0) --paragraph_depth_;
        }
    }

    void text(std::string_view text) override {
        // Text outside a paragraph, such as indentation between tags, is not content. The parser
        // may split one run of text over several calls, hence the append.
        if (in_cell_ && collect_text_ && annotation_depth_ == 0 && paragraph_depth_ > 0) append(text);
    }

    bool done() const override { return finished_ || emitter_.finished(); }
    bool found_table() const { return found_table_; }

private:
    void start_cell(const char** attributes) {
        in_cell_ = true;
        cell_repeat_ = repeat_of(attribute(attributes, full(kTable, "number-columns-repeated")));
        text_.clear();
        paragraphs_ = 0;
        paragraph_depth_ = 0;
        annotation_depth_ = 0;
        // Stays false for the typed values below: their paragraphs hold the formatted display,
        // which would otherwise be added to the value.
        collect_text_ = false;
        const char* type = attribute(attributes, full(kOffice, "value-type"));
        const std::string_view value_type = type != nullptr ? type : "";
        const auto value_of = [&](std::string_view local) {
            const char* value = attribute(attributes, full(kOffice, local));
            return std::string(value != nullptr ? value : "");
        };
        if (value_type == "float" || value_type == "percentage" || value_type == "currency") {
            const auto raw = value_of("value");
            double number = 0;
            const auto parsed = std::from_chars(raw.data(), raw.data() + raw.size(), number);
            // A fully parsed number is rewritten in plain notation, "1.50" as "1.5" and "1E3" as
            // "1000"; other text is kept as it stands. A percentage keeps its stored fraction, so
            // 25% gives "0.25".
            text_ = !raw.empty() && parsed.ec == std::errc{} && parsed.ptr == raw.data() + raw.size() ? number_text(number) : raw;
        } else if (value_type == "date") {
            // The date stays in the text form of the attribute and is not turned into a serial
            // number.
            text_ = value_of("date-value");
        } else if (value_type == "time") {
            text_ = value_of("time-value");
        } else if (value_type == "boolean") {
            text_ = value_of("boolean-value");
        } else {
            // Text cells, and cells without a type, display their paragraphs.
            collect_text_ = true;
        }
    }

    void append(std::string_view more) {
        text_.append(more);
        // Recording the failure does not stop the parser by itself; it makes done() true through
        // the emitter.
        if (text_.size() > kMaxCellBytes) emitter_.fail(FailureKind::ReadFailed, "a cell holds more than 1 MiB");
    }

    void finish_cell() {
        in_cell_ = false;
        if (!text_.empty()) {
            if (column_ + cell_repeat_ > kMaxColumns) {
                emitter_.fail(FailureKind::ReadFailed, "a cell lies beyond column 16,384");
                return;
            }
            // A run with a value becomes one cell per column: column 2 repeated 3 times fills
            // columns 2, 3 and 4.
            for (std::uint64_t k = 0; k < cell_repeat_; ++k) emitter_.cell(static_cast<std::uint32_t>(column_ + k), text_);
        }
        // Empty runs only move the position; sheets commonly end in one of about sixteen thousand.
        column_ += cell_repeat_;
    }

    RowEmitter& emitter_;
    int table_depth_ = 0;
    bool found_table_ = false;
    bool finished_ = false;
    bool in_row_ = false;
    bool in_cell_ = false;
    bool collect_text_ = false;
    // Row and column positions count from 0 and include empty rows and cells, so gaps in the sheet
    // survive in the indexes sent.
    std::uint64_t row_ = 0;
    std::uint64_t row_repeat_ = 1;
    std::uint64_t column_ = 0;
    std::uint64_t cell_repeat_ = 1;
    int paragraphs_ = 0;
    int paragraph_depth_ = 0;
    int annotation_depth_ = 0;
    std::string text_;
};

}  // namespace

void decode_ods(int fd, RowEmitter& emitter) {
    std::string open_error;
    auto archive = ZipArchive::open(fd, open_error);
    if (!archive) return emitter.fail(FailureKind::OpenFailed, open_error);
    if (!archive->has("content.xml")) return emitter.fail(FailureKind::OpenFailed, "the archive holds no content.xml");
    ContentHandler content(emitter);
    // When a cell or row has already failed, the emitter keeps that first error, and one reported
    // here does not replace it.
    if (auto error = parse_entry(*archive, "content.xml", content, FailureKind::ReadFailed)) {
        return emitter.fail(error->kind, error->detail);
    }
    // A table without any filled cell is no failure: it ends with zero rows. Only a document that
    // parsed to its end without a table gets here.
    if (!emitter.finished() && !content.found_table()) emitter.fail(FailureKind::NoSheet, "the document holds no table");
}

}  // namespace qp::workbook::detail
