/*
 * Exports contacts to a CSV, tab-separated text, JSON or XLSX file, taking either the selected ids
 * or whatever a query matches. The request is checked first, then one writer, chosen by format,
 * receives the contacts one at a time while a shared counter reports progress. The writer fills a
 * temporary path handed out by the atomic file replacement, and its finish must succeed before
 * that path may stand in for the target. Only after the replacement does the audit entry get
 * written. Failures to read contacts keep their own text, while failures to write are folded into
 * the export's write error.
 */
#include "contacts/export_contacts.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/utf8.hpp"
#include "contacts/contact_rules.hpp"
#include "contacts/contact_store.hpp"
#include "contacts/export_reading.hpp"
#include "contacts/export_writers.hpp"
#include "contacts/file_transfer_internal.hpp"
#include "db/atomic_file.hpp"
#include "db/audit_log.hpp"
#include "reports/csv_writer.hpp"

namespace qp::contacts {

namespace detail {

namespace {

// The fill level at which write passes the buffer on. The constructor reserves twice this, so
// 8,191 held bytes plus a record of 5,000 make 13,191 and still fit in 16,384 without a
// reallocation.
constexpr std::size_t kBufferBytes = 8 * 1024;

// A file written through one buffer of our own, every failure kept until the end.
class BufferedFile {
public:
    static Result<BufferedFile> open(const std::filesystem::path& path) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return fail("the file could not be opened");
        return BufferedFile(file);
    }
    // The source gives up its stream, so that only one of the two objects closes it.
    BufferedFile(BufferedFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)), buffer_(std::move(other.buffer_)) {}
    BufferedFile& operator=(BufferedFile&&) = delete;
    // Reached with an open stream only when a writer is dropped before a successful close. Bytes
    // still in buffer_ are not written here, so a complete file needs close.
    ~BufferedFile() {
        if (file_ != nullptr) std::fclose(file_);
    }

    Status write(std::string_view bytes) {
        buffer_.append(bytes);
        if (buffer_.size() >= kBufferBytes) return flush();
        return ok();
    }

    // The stream is taken out of file_ before fclose because it is gone afterwards even if fclose
    // reports an error, and the destructor would otherwise close it a second time. If the flush
    // fails, file_ stays set and the destructor closes it.
    Status close() {
        QP_CHECK(flush());
        std::FILE* file = std::exchange(file_, nullptr);
        if (std::fclose(file) != 0) return fail("the file could not be closed");
        return ok();
    }

private:
    explicit BufferedFile(std::FILE* file) : file_(file) { buffer_.reserve(kBufferBytes * 2); }

    // Empties buffer_ into the stream and then the stream's own buffer into the system, so a write
    // error such as a full disk surfaces here and not at some later call.
    Status flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            return fail("the file could not be written");
        }
        buffer_.clear();
        if (std::fflush(file_) != 0) return fail("the file could not be written");
        return ok();
    }

    std::FILE* file_;
    std::string buffer_;
};

// One line per contact in the column order given. Contact values go through formula_guarded in
// add; the header is sent straight to row and skips that step.
class DelimitedWriter final : public ExportWriter {
public:
    DelimitedWriter(BufferedFile file, char delimiter, std::vector<std::string> fields)
        : file_(std::move(file)), delimiter_(delimiter), fields_(std::move(fields)) {}

    Status row(const std::vector<std::string>& values) {
        // A row of one empty value would read back as an empty line, which readers skip.
        if (values.size() == 1 && values.front().empty()) return file_.write("\"\"\n");
        return file_.write(reports::csv_record(values, delimiter_));
    }

    Status add(const Contact& contact) override {
        std::vector<std::string> values;
        values.reserve(fields_.size());
        for (const auto& field : fields_) values.push_back(reports::formula_guarded(contact_field(contact, field)));
        return row(values);
    }

    Status finish() override { return file_.close(); }

private:
    BufferedFile file_;
    char delimiter_;
    std::vector<std::string> fields_;
};

// Writes exactly what nlohmann's dump(2) of the whole array would, one object at a time.
class JsonWriter final : public ExportWriter {
public:
    JsonWriter(BufferedFile file, std::vector<std::string> fields) : file_(std::move(file)) {
        // Keys in byte order, each once, whatever order the columns have.
        std::sort(fields.begin(), fields.end());
        // unique drops only neighbours that are equal, hence the sort before it. Without this step
        // a column requested twice, apart from each other, would put the same key twice into one
        // object.
        fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
        keys_ = std::move(fields);
    }

    // Each object is preceded by what must separate it from the one before: the opening bracket
    // for the first, a comma for later ones. The object's closing brace gets no line break, since
    // only the next add or finish knows what follows.
    Status add(const Contact& contact) override {
        std::string text = count_ == 0 ? "[\n  {\n" : ",\n  {\n";
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            text += "    ";
            text += quoted(keys_[i]);
            text += ": ";
            text += quoted(contact_field(contact, keys_[i]));
            text += i + 1 < keys_.size() ? ",\n" : "\n";
        }
        text += "  }";
        ++count_;
        return file_.write(text);
    }

    Status finish() override {
        // With no contacts the opening bracket was never written, so the whole array is written
        // here.
        QP_CHECK(file_.write(count_ == 0 ? "[]" : "\n]"));
        return file_.close();
    }

private:
    // Text that is not valid UTF-8 gets replacement characters; the default error handler would
    // throw instead. Other non-ASCII characters are written as they are, not as escapes.
    static std::string quoted(const std::string& text) {
        return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    BufferedFile file_;
    std::vector<std::string> keys_;
    std::uint64_t count_ = 0;
};

}  // namespace

Result<std::unique_ptr<ExportWriter>> delimited_writer(const std::filesystem::path& path, char delimiter,
                                                       const std::vector<std::string>& fields) {
    auto writer = std::make_unique<DelimitedWriter>(QP_TRY(BufferedFile::open(path)), delimiter, fields);
    // The header holds the keys unchanged.
    QP_CHECK(writer->row(fields));
    return std::unique_ptr<ExportWriter>(std::move(writer));
}

Result<std::unique_ptr<ExportWriter>> json_writer(const std::filesystem::path& path,
                                                  const std::vector<std::string>& fields) {
    return std::unique_ptr<ExportWriter>(std::make_unique<JsonWriter>(QP_TRY(BufferedFile::open(path)), fields));
}

}  // namespace detail

namespace {

bool known_format(std::string_view format) {
    return format == "csv" || format == "txt" || format == "json" || format == "xlsx";
}

std::string tag_names(const Contact& contact) {
    std::string text;
    for (const auto& tag : contact.tags) {
        if (!text.empty()) text += ", ";
        text += tag.name;
    }
    return text;
}

// Any format other than the first three falls through to XLSX, so the caller must have checked it
// with known_format. Contacts are written to file; target only supplies the directory passed to
// the XLSX writer, "." for a bare file name.
Result<std::unique_ptr<detail::ExportWriter>> writer_for(const std::string& format, const std::filesystem::path& file,
                                                         const std::filesystem::path& target,
                                                         const std::vector<std::string>& fields) {
    if (format == "csv") return detail::delimited_writer(file, ',', fields);
    if (format == "txt") return detail::delimited_writer(file, '\t', fields);
    if (format == "json") return detail::json_writer(file, fields);
    return detail::xlsx_writer(file, target.has_parent_path() ? target.parent_path() : ".", fields);
}

// Counts written contacts and reports progress at the agreed steps.
struct ProgressCounter {
    // Held by reference, so the callback must outlive the counter. An empty callback means no
    // reports.
    const ExportProgress& progress;
    std::uint64_t total = 0;
    std::uint64_t written = 0;

    void one_more() {
        ++written;
        // The first and the last contact are always reported, whatever the step; with a total of 1
        // they coincide and give one report.
        if (progress && (written == 1 || written % kProgressStep == 0 || written == total)) progress(written, total);
    }
};

}  // namespace

// A path may hold bytes that are not UTF-8, which a strict JSON dump refuses, so it is repaired
// for the answer.
Json to_json(const ExportSummary& summary) {
    return Json{{"exported", summary.exported},
                {"path", repair_utf8(summary.path, Utf8Repair::EachBrokenSequence)}};
}

// An absent optional value and an empty one both come out as empty text. An unknown key does too,
// so a key added to kExportFields needs a branch here or its column is silently blank.
std::string contact_field(const Contact& contact, std::string_view key) {
    if (key == "first_name") return contact.first_name;
    if (key == "last_name") return contact.last_name;
    if (key == "display_name") return contact.display_name;
    if (key == "phone_number") return contact.phone_number.value_or("");
    if (key == "country_code") return contact.country_code.value_or("");
    if (key == "telegram_username") return contact.telegram_username.value_or("");
    if (key == "telegram_user_id") return contact.telegram_user_id.value_or("");
    if (key == "email") return contact.email.value_or("");
    if (key == "company") return contact.company;
    if (key == "address") return contact.address;
    if (key == "notes") return contact.notes;
    if (key == "source") return contact.source;
    if (key == "tags") return tag_names(contact);
    if (key == "custom_fields") return custom_fields_json(contact.custom_fields);
    if (key == "consent_status") return contact.consent_status;
    if (key == "date_added") return contact.date_added;
    if (key == "last_contacted_at") return contact.last_contacted_at.value_or("");
    return {};
}

// Keeps the requested order, skips unknown keys and drops a key equal to the last one kept. For
// example email, email, phone_number gives two columns, while email, phone_number, email keeps all
// three.
std::vector<std::string> export_columns(const std::vector<std::string>& requested) {
    std::vector<std::string> columns;
    for (const auto& field : requested) {
        if (std::find(kExportFields.begin(), kExportFields.end(), field) == kExportFields.end()) continue;
        if (!columns.empty() && columns.back() == field) continue;
        columns.push_back(field);
    }
    return columns;
}

Result<ExportSummary> export_contacts(const db::Database& database, const ExportContactsRequest& request,
                                      const ExportProgress& progress) {
    const auto path = trim_white_space(request.path);
    if (path.empty() || path.size() > kLongestPath) return fail(kExportPathInvalid);
    if (!known_format(request.format)) return fail(kExportFormatInvalid);
    const auto fields = export_columns(request.fields);
    if (fields.empty()) return fail(kExportFieldsRequired);

    // Selected contacts are all loaded before any file is touched: one that cannot be loaded ends the
    // export with no file written.
    std::vector<Contact> selected;
    // The order of the ids is the order in the file, and an id given twice is exported twice.
    for (const auto contact_id : request.selected_ids) selected.push_back(QP_TRY(get_contact(database, contact_id)));

    ProgressCounter counter{progress};
    // Carries the reader's own error text out of fill, so that it can be told apart from a file
    // error once the replacement has failed.
    std::optional<std::string> read_error;
    const auto fill = [&](const std::filesystem::path& temporary) -> Status {
        auto writer = QP_TRY(writer_for(request.format, temporary, path, fields));
        if (!request.selected_ids.empty()) {
            counter.total = selected.size();
            for (const auto& contact : selected) {
                QP_CHECK(writer->add(contact));
                counter.one_more();
            }
            return writer->finish();
        }
        // A failed add also makes the read fail, because the batch callback returns its error to
        // the reader. This marks that case, so that a write error is not reported as a failure to
        // read contacts.
        std::optional<std::string> write_error;
        auto read = read_filtered_contacts(
            database, request.query, [&](std::int64_t total) { counter.total = static_cast<std::uint64_t>(total); },
            [&](std::vector<Contact>& batch) -> Status {
                for (const auto& contact : batch) {
                    if (auto added = writer->add(contact); !added) {
                        write_error = added.error();
                        return added;
                    }
                    counter.one_more();
                }
                return ok();
            });
        if (!read) {
            if (!write_error) read_error = read.error();
            return read;
        }
        // Must run before fill reports success: it writes the rows still buffered and reports
        // errors that appear only on closing.
        return writer->finish();
    };
    const auto data_directory = database.path().has_parent_path() ? database.path().parent_path() : ".";
    if (auto written = db::replace_file_atomically(data_directory, path, fill); !written) {
        // A read failure comes first and is passed on unchanged. Of the rest, only a refused
        // target adds its reason to the answer; other write failures give the plain code.
        if (read_error) return fail(*read_error);
        if (db::is_refused_target(written.error())) return fail(std::string(kExportWriteFailed) + ": " + written.error());
        return fail(kExportWriteFailed);
    }
    // Records the number of contacts actually written and the format, but not the path. A failed
    // export has returned before this point and leaves no such entry.
    QP_CHECK(db::AuditLog(database).write("contacts_exported",
                                          Json{{"count", counter.written}, {"format", request.format}}.dump()));
    return ExportSummary{counter.written, path};
}

}  // namespace qp::contacts
