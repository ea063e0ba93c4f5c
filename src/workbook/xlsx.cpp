// XLSX (Office Open XML): the package's relationships name the workbook part, the workbook lists the
// sheets in order and its relationships name each sheet's part and the shared strings. Every part is
// streamed; only the shared strings are held, under their own cap.
#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "workbook/child_internal.hpp"
#include "workbook/zip_xml.hpp"

namespace qp::workbook::detail {

namespace {

// What one held shared string costs beyond its bytes (the string object itself).
constexpr std::uint64_t kSharedStringOverhead = sizeof(std::string);

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The directory part of a zip entry name, with its final "/" ("xl/" for "xl/workbook.xml").
std::string directory_of(const std::string& part) {
    const auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationship target resolved against the directory of the part that names it.
std::string resolve_target(const std::string& base_directory, std::string_view target) {
    // The path is rebuilt segment by segment because entries are looked up by plain name, without
    // "." or "..". With base "xl/", "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml" and
    // "../docs/a.xml" gives "docs/a.xml".
    std::vector<std::string> segments;
    std::string_view path = target;
    std::string joined;
    if (!path.empty() && path.front() == '/') {
        joined = std::string(path.substr(1));
    } else {
        joined = base_directory + std::string(path);
    }
    std::size_t start = 0;
    while (start <= joined.size()) {
        const auto end = joined.find('/', start);
        const auto segment = joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment == "..") {
            // A ".." with nothing left to remove is dropped, so the result cannot climb above the
            // root of the archive.
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string result;
    for (const auto& segment : segments) {
        if (!result.empty()) result += '/';
        result += segment;
    }
    return result;
}

struct Relationship {
    std::string type;
    std::string target;
};

// Collects one relationships part into a map keyed by Id, both for the package's own part and for
// the workbook's. Document order is lost, so callers look entries up by Id or by type.
class RelationshipsHandler : public XmlHandler {
public:
    void start(std::string_view name, const char** attributes) override {
        if (local_name(name) != "Relationship") return;
        const char* id = attribute(attributes, "Id");
        const char* type = attribute(attributes, "Type");
        const char* target = attribute(attributes, "Target");
        // An entry lacking one of the three attributes is skipped, and past 100,000 entries the
        // rest are ignored, which bounds the memory. emplace keeps the first entry when an Id
        // repeats.
        if (id == nullptr || type == nullptr || target == nullptr || list.size() >= 100'000) return;
        list.emplace(id, Relationship{type, target});
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}
    std::unordered_map<std::string, Relationship> list;
};

// Gathers the sheets' relationship ids in document order and the date system flag. Parsing stops
// at the end of the sheets element; workbookPr precedes it in the format, so the flag is set by
// then.
class WorkbookHandler : public XmlHandler {
public:
    void start(std::string_view name, const char** attributes) override {
        if (local_name(name) == "workbookPr") {
            const char* flag = attribute(attributes, "date1904");
            mode_1904 = flag != nullptr && (std::string_view(flag) == "1" || std::string_view(flag) == "true");
        }
        if (local_name(name) != "sheet" || sheet_ids.size() >= 100'000) return;
        // The relationship id is written with a namespace prefix (r:id), so it is matched by local
        // name; the separate sheetId attribute has another local name and is not picked up.
        const char* id = attribute_local(attributes, "id");
        sheet_ids.emplace_back(id != nullptr ? id : "");
    }
    void end(std::string_view name) override {
        if (local_name(name) == "sheets") finished = true;
    }
    void text(std::string_view) override {}
    bool done() const override { return finished; }
    std::vector<std::string> sheet_ids;
    bool finished = false;
    bool mode_1904 = false;
};

// Appends one code point as one to four UTF-8 bytes: U+20AC takes the three-byte branch and gives
// E2 82 AC. decode_escapes replaces lone surrogates beforehand, so none arrives here.
void append_utf8(std::string& into, char32_t c) {
    if (c < 0x80) {
        into.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        into.push_back(static_cast<char>(0xC0 | (c >> 6)));
        into.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        into.push_back(static_cast<char>(0xE0 | (c >> 12)));
        into.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        into.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        into.push_back(static_cast<char>(0xF0 | (c >> 18)));
        into.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        into.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        into.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The UTF-16 unit of an escape "_xHHHH_" at `at`, if one is there.
std::optional<char32_t> escape_at(std::string_view text, std::size_t at) {
    if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return std::nullopt;
    char32_t unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
}

// Excel writes characters XML cannot hold (carriage returns, other controls) as "_xHHHH_", the UTF-16
// unit in hexadecimal, and a literal "_x" that would read as one as "_x005F_x"; the cell shows the
// characters they stand for. Two escapes of a surrogate pair make one character; a lone surrogate shows
// as U+FFFD.
std::string decode_escapes(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        // The output is not scanned again, so a decoded underscore cannot start another escape:
        // "_x005F_x000D_" yields "_" from its first seven bytes, then "x000D_" is copied as it is,
        // giving the literal "_x000D_".
        const auto unit = escape_at(text, at);
        if (!unit) {
            out.push_back(text[at++]);
            continue;
        }
        at += 7;
        char32_t character = *unit;
        if (character >= 0xD800 && character <= 0xDBFF) {
            const auto low = escape_at(text, at);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                // Each surrogate carries ten bits of the offset above 0x10000. For
                // "_xD83D__xDE00_" this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both
                // escapes are consumed.
                character = 0x10000 + ((character - 0xD800) << 10) + (*low - 0xDC00);
                at += 7;
            } else {
                character = 0xFFFD;
            }
        } else if (character >= 0xDC00 && character <= 0xDFFF) {
            character = 0xFFFD;
        }
        append_utf8(out, character);
    }
    return out;
}

// Gathers the text of <t> elements, leaving out phonetic runs (<rPh>), as Excel displays it.
class TextCollector {
public:
    // phonetic_ counts the open rPh elements, and a t element switches text on only while the
    // count is zero. The texts of several runs are joined, since the caller's buffer is only
    // appended to.
    void start(std::string_view local) {
        if (local == "rPh") ++phonetic_;
        else if (local == "t" && phonetic_ == 0) in_text_ = true;
    }
    void end(std::string_view local) {
        if (local == "rPh" && phonetic_ > 0) --phonetic_;
        else if (local == "t") in_text_ = false;
    }
    // False once the text is larger than a cell can be.
    bool text(std::string_view text, std::string& into) {
        if (!in_text_) return true;
        into.append(text);
        return into.size() <= kMaxCellBytes;
    }
    void reset() {
        phonetic_ = 0;
        in_text_ = false;
    }

private:
    int phonetic_ = 0;
    bool in_text_ = false;
};

// Builds the string table by position: cells refer to a shared string by its zero-based index, so
// an item without text is stored as well, or later indices would shift. A problem is kept in
// error, which makes done() true; parse_entry counts that stop as success, so the caller has to
// look at error itself.
class SharedStringsHandler : public XmlHandler {
public:
    void start(std::string_view name, const char** attributes) override {
        const auto local = local_name(name);
        if (local == "si") {
            in_item_ = true;
            current_.clear();
            collector_.reset();
        } else if (in_item_) {
            collector_.start(local);
        }
    }
    void end(std::string_view name) override {
        const auto local = local_name(name);
        if (local == "si" && in_item_) {
            in_item_ = false;
            // The raw length is charged before decoding, which never lengthens the text: a
            // seven-byte escape becomes at most three bytes. Adding the object's own size makes a
            // long run of empty strings count toward the cap too.
            held_bytes_ += current_.size() + kSharedStringOverhead;
            if (held_bytes_ > kMaxSharedStringBytes) {
                error = "the shared strings exceed 256 MiB";
                return;
            }
            strings.push_back(decode_escapes(current_));
            current_.clear();
        } else if (in_item_) {
            collector_.end(local);
        }
    }
    void text(std::string_view text) override {
        if (in_item_ && !collector_.text(text, current_)) error = "a shared string holds more than 1 MiB";
    }
    bool done() const override { return !error.empty(); }

    std::vector<std::string> strings;
    std::string error;

private:
    bool in_item_ = false;
    std::string current_;
    TextCollector collector_;
    std::uint64_t held_bytes_ = 0;
};

// "B3" -> column 1; the row part is read from the row element. Returns false for a reference that is
// not letters followed by digits.
bool parse_column(std::string_view reference, std::uint64_t& column) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z'; ++i) {
        // Letters act as digits from 1 to 26 with no zero: "AA1" gives 1 * 26 + 1 = 27, hence
        // column 26 counted from zero.
        value = value * 26 + static_cast<std::uint64_t>(reference[i] - 'A' + 1);
        // Stops a long run of letters before value can overflow; the real column limit is applied
        // in finish_cell.
        if (value > 1'000'000) return false;
    }
    if (i == 0) return false;
    column = value - 1;
    return true;
}

// Succeeds only when the whole text is one decimal number: empty text, a sign, trailing characters
// and values too large for 64 bits are refused. value may have changed even on failure, so use it
// only on success.
bool parse_unsigned(std::string_view text, std::uint64_t& value) {
    return !text.empty() && std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{} &&
           std::from_chars(text.data(), text.data() + text.size(), value).ptr == text.data() + text.size();
}

// Turns the sheet's elements into emitter calls as they stream by: start() fixes the position and
// clears the buffers, text() fills them, and end() hands over the finished cell or row. Shared
// strings must be complete before parsing begins, because cells are resolved at once. The emitter
// and the strings are held by reference, so both must outlive this object.
class SheetHandler : public XmlHandler {
public:
    SheetHandler(RowEmitter& emitter, const std::vector<std::string>& shared, bool mode_1904)
        : emitter_(emitter), shared_(shared), mode_1904_(mode_1904) {}

    void start(std::string_view name, const char** attributes) override {
        const auto local = local_name(name);
        if (local == "row") {
            const char* r = attribute(attributes, "r");
            std::uint64_t number = 0;
            // Rows count from zero here but from one in the file. A missing, malformed or zero
            // number means the row after the last one: r="5" gives row 4, and a following row
            // without r gives 5. Columns fall back in the same way below.
            row_ = r != nullptr && parse_unsigned(r, number) && number > 0 ? number - 1 : next_row_;
            next_row_ = row_ + 1;
            next_column_ = 0;
            in_row_ = true;
        } else if (local == "c" && in_row_) {
            const char* r = attribute(attributes, "r");
            std::uint64_t column = 0;
            column_ = r != nullptr && parse_column(r, column) ? column : next_column_;
            next_column_ = column_ + 1;
            const char* type = attribute(attributes, "t");
            type_ = type != nullptr ? type : "n";
            // The buffers are cleared for each cell, since finish_cell may have moved value_ out.
            value_.clear();
            inline_.clear();
            in_cell_ = true;
        } else if (in_cell_ && local == "v") {
            in_value_ = true;
        } else if (in_cell_ && local == "is") {
            in_inline_ = true;
            collector_.reset();
        } else if (in_inline_) {
            collector_.start(local);
        }
    }

    void end(std::string_view name) override {
        const auto local = local_name(name);
        if (local == "v") {
            in_value_ = false;
        } else if (local == "is") {
            in_inline_ = false;
        } else if (in_inline_) {
            collector_.end(local);
        } else if (local == "c" && in_cell_) {
            in_cell_ = false;
            finish_cell();
        } else if (local == "row" && in_row_) {
            in_row_ = false;
            emitter_.end_row(row_);
        } else if (local == "sheetData") {
            finished_ = true;
        }
    }

    void text(std::string_view text) override {
        // Text outside a value or an inline string, such as a cell's formula, passes both tests
        // and is dropped.
        if (in_value_) {
            value_.append(text);
            if (value_.size() > kMaxCellBytes) emitter_.fail(FailureKind::ReadFailed, "a cell holds more than 1 MiB");
        } else if (in_inline_ && !collector_.text(text, inline_)) {
            emitter_.fail(FailureKind::ReadFailed, "a cell holds more than 1 MiB");
        }
    }

    bool done() const override { return finished_ || emitter_.finished(); }

private:
    void finish_cell() {
        // This check must precede the narrowing to 32 bits. A cell beyond the limit is skipped
        // when it is empty, but one with content is a failure, so its data does not vanish
        // silently.
        if (column_ >= kMaxColumns) {
            if (!value_.empty() || !inline_.empty()) emitter_.fail(FailureKind::ReadFailed, "a cell lies beyond column 16,384");
            return;
        }
        const auto column = static_cast<std::uint32_t>(column_);
        if (type_ == "s") {
            std::uint64_t index = 0;
            // No value means no cell is emitted. The bounds test that follows also covers a
            // workbook without shared strings, where shared_ is empty and no index is valid.
            if (value_.empty()) return;
            if (!parse_unsigned(value_, index) || index >= shared_.size()) {
                emitter_.fail(FailureKind::ReadFailed, "a cell refers to a shared string that does not exist");
                return;
            }
            emitter_.cell(column, shared_[index]);
        } else if (type_ == "inlineStr") {
            emitter_.cell(column, decode_escapes(inline_));
        } else if (type_ == "b") {
            if (!value_.empty()) emitter_.cell(column, value_ == "0" ? "false" : "true");
        } else if (type_ == "n") {
            double number = 0;
            // from_chars ignores the locale, so the decimal separator is always ".". The number
            // counts only if the entire value was consumed; otherwise the text is emitted as it
            // stands.
            const auto parsed = std::from_chars(value_.data(), value_.data() + value_.size(), number);
            if (!value_.empty() && parsed.ec == std::errc{} && parsed.ptr == value_.data() + value_.size()) {
                emitter_.cell(column, number_text(number));
            } else {
                emitter_.cell(column, std::move(value_));
            }
        } else if (type_ == "d") {
            // An ISO date shows, unformatted, as its serial day number, as a date stored as a number does.
            auto serial = date_serial_text(value_, mode_1904_);
            emitter_.cell(column, serial ? std::move(*serial) : std::move(value_));
        } else {
            // "str" (a formula's text) and "e" (an error such as "#DIV/0!") display their value as written.
            emitter_.cell(column, std::move(value_));
        }
    }

    RowEmitter& emitter_;
    const std::vector<std::string>& shared_;
    bool mode_1904_ = false;
    std::uint64_t row_ = 0;
    std::uint64_t next_row_ = 0;
    std::uint64_t column_ = 0;
    std::uint64_t next_column_ = 0;
    std::string type_;
    std::string value_;
    std::string inline_;
    TextCollector collector_;
    bool in_row_ = false;
    bool in_cell_ = false;
    bool in_value_ = false;
    bool in_inline_ = false;
    bool finished_ = false;
};

// The relationships of a part lie in a "_rels" folder beside it: "xl/workbook.xml" gives
// "xl/_rels/workbook.xml.rels".
std::string relationships_part_of(const std::string& part) {
    const auto slash = part.rfind('/');
    const auto directory = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    const auto file = slash == std::string::npos ? part : part.substr(slash + 1);
    return directory + "_rels/" + file + ".rels";
}

}  // namespace

// Finds and decodes the first worksheet in order of dependency: package relationships, workbook,
// workbook relationships, shared strings, then the cells. A step that fails reports to the emitter
// and ends the run. fd belongs to ZipArchive::open from the first call on, even when opening
// fails.
void decode_xlsx(int fd, RowEmitter& emitter) {
    std::string open_error;
    auto archive = ZipArchive::open(fd, open_error);
    if (!archive) return emitter.fail(FailureKind::OpenFailed, open_error);

    // The usual location is the default when the package has no relationships part or names no
    // main document there.
    std::string workbook_part = "xl/workbook.xml";
    if (archive->has("_rels/.rels")) {
        RelationshipsHandler package;
        if (auto error = parse_entry(*archive, "_rels/.rels", package, FailureKind::OpenFailed)) {
            return emitter.fail(error->kind, error->detail);
        }
        for (const auto& [id, relation] : package.list) {
            // Types are compared by their ending because the transitional and strict forms of the
            // format use different URI prefixes. Package targets resolve from the root, hence the
            // empty base.
            if (ends_with(relation.type, "/officeDocument")) workbook_part = resolve_target("", relation.target);
        }
    }
    if (!archive->has(workbook_part)) return emitter.fail(FailureKind::OpenFailed, "the archive holds no workbook");

    WorkbookHandler workbook;
    if (auto error = parse_entry(*archive, workbook_part, workbook, FailureKind::OpenFailed)) {
        return emitter.fail(error->kind, error->detail);
    }
    RelationshipsHandler relations;
    // Without this part the list stays empty, no sheet id resolves and the run ends in NoSheet
    // below.
    const auto relations_part = relationships_part_of(workbook_part);
    if (archive->has(relations_part)) {
        if (auto error = parse_entry(*archive, relations_part, relations, FailureKind::OpenFailed)) {
            return emitter.fail(error->kind, error->detail);
        }
    }
    const auto directory = directory_of(workbook_part);

    // The first sheet in workbook order that is a worksheet (chart sheets have no cells).
    std::string sheet_part;
    for (const auto& id : workbook.sheet_ids) {
        const auto found = relations.list.find(id);
        if (found != relations.list.end() && ends_with(found->second.type, "/worksheet")) {
            sheet_part = resolve_target(directory, found->second.target);
            break;
        }
    }
    if (sheet_part.empty()) return emitter.fail(FailureKind::NoSheet, "the workbook lists no worksheet");

    SharedStringsHandler shared;
    for (const auto& [id, relation] : relations.list) {
        // Having no shared strings part is fine as long as no cell refers to one; a part that is
        // named but absent is a read failure.
        if (!ends_with(relation.type, "/sharedStrings")) continue;
        const auto part = resolve_target(directory, relation.target);
        if (auto error = parse_entry(*archive, part, shared, FailureKind::ReadFailed)) {
            return emitter.fail(error->kind, error->detail);
        }
        if (!shared.error.empty()) return emitter.fail(FailureKind::ReadFailed, shared.error);
        break;
    }

    SheetHandler sheet(emitter, shared.strings, workbook.mode_1904);
    if (auto error = parse_entry(*archive, sheet_part, sheet, FailureKind::ReadFailed)) {
        return emitter.fail(error->kind, error->detail);
    }
}

}  // namespace qp::workbook::detail
