/*
 * Streams a campaign report into a PDF without holding the whole document in memory. The page
 * count is worked out from the expected recipient count first, because the page tree near the
 * start of the file already names every page object. Rows then arrive through a callback and are
 * drawn into one content string, which is written and emptied at each page break. PdfFile notes
 * the sink's offset as each object begins and turns those offsets into the closing cross-reference
 * table.
 */
#include "reports/pdf_report.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "common/utf8.hpp"
#include "reports/file_sink.hpp"

namespace qp::reports {

namespace {

constexpr std::string_view kSaveFailed = "Unable to save PDF report: ";
// Left edges in points, matched by index with kColumnLimit, kRecipientHeadings and the values of a
// row.
constexpr std::array<int, 5> kColumnX = {40, 185, 290, 375, 475};
// Characters per column after the reduction to ASCII; a longer value ends in "...".
constexpr std::array<std::size_t, 5> kColumnLimit = {24, 17, 14, 17, 13};

std::string shortened(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // The dots count towards the limit: at 24, a longer text keeps 21 characters. The limit must
    // be at least 3, or the subtraction wraps around.
    text.resize(limit - 3);
    text += "...";
    return text;
}

// Parentheses delimit a PDF string and a backslash escapes within it, so each of them needs a
// backslash in front.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '(' || c == ')') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// PDF coordinates start at the bottom left, so y falls from 806 as the header runs down the page.
// The header is drawn again on every page.
void page_header(std::string& content, const CampaignReportSummary& summary) {
    pdf_text(content, 40, 806, 17, true, "QuillPoster Campaign Report");
    pdf_text(content, 40, 782, 12, true, summary.name);
    pdf_text(content, 40, 763, 9, false, "Status: " + status_words(summary.status));
    pdf_text(content, 40, 748, 9, false,
             fmt::format("Recipients: {}   Sent: {}   Failed: {}   Skipped: {}", summary.total_recipients, summary.sent,
                         summary.failed, summary.skipped));
    pdf_text(content, 40, 733, 9, false,
             fmt::format("Start: {}   End: {}   Duration: {}   Completion: {}%", summary.start_time.value_or("-"),
                         summary.end_time.value_or("-"), duration_text(summary.duration_seconds),
                         tenths_text(summary.completion_tenths)));
    content += "0.75 w 40 712 m 555 712 l S\n";
    for (std::size_t column = 0; column < kColumnX.size(); ++column) {
        pdf_text(content, kColumnX[column], 696, 8, true, kRecipientHeadings[column]);
    }
    content += "0.5 w 40 688 m 555 688 l S\n";
}

void page_row(std::string& content, int index, const RecipientValues& values) {
    // Index 0 sits at 673, and index 2 at 637 with its rule at 632.
    const int y = 673 - 18 * index;
    for (std::size_t column = 0; column < kColumnX.size(); ++column) {
        // The reduction to ASCII comes before the cut, so one byte is one character and no UTF-8
        // sequence is split. Escaping happens later in pdf_text, so its backslashes do not count
        // towards the limit.
        pdf_text(content, kColumnX[column], y, 7, false, shortened(ascii_text(values[column]), kColumnLimit[column]));
    }
    content += fmt::format("0.18 w 40 {} m 555 {} l S\n", y - 5, y - 5);
}

void page_footer(std::string& content, std::int64_t page, std::int64_t pages) {
    pdf_text(content, 40, 27, 7, false, "Generated locally by QuillPoster - no external PDF software required");
    pdf_text(content, 520, 27, 7, false, fmt::format("{}/{}", page, pages));
}

// Writes the objects in number order and remembers where each one begins.
class PdfFile {
public:
    explicit PdfFile(FileSink& sink) : sink_(sink) {}

    // Numbers must be passed as 1, 2, 3 and so on without gaps: the number is only printed, while
    // the cross-reference table relies on the order of the calls.
    Status object(std::int64_t number, std::string_view body) {
        // Read before the object's first byte is written. The offset includes buffered bytes, so
        // it is the true file position even before a flush.
        offsets_.push_back(sink_.offset());
        QP_CHECK(sink_.write(fmt::format("{} 0 obj\n", number)));
        QP_CHECK(sink_.write(body));
        return sink_.write("\nendobj\n");
    }

    Status stream(std::int64_t number, std::string_view content) {
        // Length covers the content alone, not the keywords around it. The content ends in a line
        // feed, which puts endstream on its own line.
        return object(number, fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
    }

    Status finish() {
        // startxref has to point at the xref keyword, so the position is taken before that keyword
        // is written.
        const auto xref = sink_.offset();
        // Entry 0, the head of the free list, is counted too: a one-page report has 6 objects and
        // a size of 7.
        const auto size = offsets_.size() + 1;
        QP_CHECK(sink_.write(fmt::format("xref\n0 {}\n0000000000 65535 f \n", size)));
        // An entry must be exactly 20 bytes, hence the zero padding to ten digits and the space
        // before the line feed.
        for (const auto offset : offsets_) QP_CHECK(sink_.write(fmt::format("{:010} 00000 n \n", offset)));
        QP_CHECK(sink_.write(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", size, xref)));
        return sink_.finish();
    }

private:
    FileSink& sink_;
    std::vector<std::uint64_t> offsets_;
};

// Errors of the file come back with the save failure's text in front; an error of reading the rows
// comes back as the reader gave it.
Status write_document(FileSink& sink, const ReportContent& report) {
    const auto saving = [](Status status) -> Status {
        if (!status) return fail(std::string(kSaveFailed) + status.error());
        return status;
    };
    // Division rounded up: one row more than a full page needs a second page. An empty report
    // still gets one page with the header and headings.
    const std::int64_t pages =
        report.recipient_count <= 0 ? 1 : (report.recipient_count + kPdfRowsPerPage - 1) / kPdfRowsPerPage;
    PdfFile file(sink);
    const auto front = [&]() -> Status {
        QP_CHECK(sink.write("%PDF-1.4\n%QuillPoster\n"));
        QP_CHECK(file.object(1, "<< /Type /Catalog /Pages 2 0 R >>"));
        std::string kids;
        for (std::int64_t page = 1; page <= pages; ++page) {
            if (page > 1) kids += ' ';
            // Page n is object 3 + 2n and its content is 4 + 2n, following the four fixed objects.
            // Two pages give "5 0 R 7 0 R"; end_page uses the same formula, and the two must stay
            // in step.
            kids += fmt::format("{} 0 R", 3 + 2 * page);
        }
        QP_CHECK(file.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages)));
        QP_CHECK(file.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        return file.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
    };
    QP_CHECK(saving(front()));

    std::int64_t page = 0;
    int rows_on_page = 0;
    std::string content;
    const auto begin_page = [&] {
        ++page;
        rows_on_page = 0;
        content.clear();
        page_header(content, report.summary);
    };
    const auto end_page = [&]() -> Status {
        page_footer(content, page, pages);
        // The page object goes first because its number is the lower one; it may refer to a
        // content stream that comes later in the file.
        QP_CHECK(file.object(
            3 + 2 * page,
            fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
                        "/F2 4 0 R >> >> /Contents {} 0 R >>",
                        4 + 2 * page)));
        return file.stream(4 + 2 * page, content);
    };
    // The page count is written before the rows: a list that no longer matches it cannot be laid out.
    constexpr std::string_view kChanged = "the recipient list changed while it was read";

    begin_page();
    std::int64_t rows = 0;
    // Set when the callback itself fails, which tells a failure to save from one of the reader,
    // since both come back through the same status.
    std::optional<std::string> own_failure;
    auto read = report.rows([&](const RecipientValues& values) -> Status {
        // Checked before drawing, so a surplus row cannot start a page that the page tree does not
        // list.
        if (++rows > report.recipient_count) {
            own_failure = kChanged;
            return fail(*own_failure);
        }
        // A full page is closed only when another row arrives, so a list that exactly fills its
        // last page leaves no empty page behind.
        if (rows_on_page == kPdfRowsPerPage) {
            auto ended = end_page();
            if (!ended) {
                own_failure = ended.error();
                return ended;
            }
            begin_page();
        }
        page_row(content, rows_on_page++, values);
        return ok();
    });
    if (!read) return own_failure ? saving(fail(*own_failure)) : read;
    // Catches a list that came out shorter than expected. A negative count is treated as zero, as
    // it is for the page count.
    if (rows != std::max<std::int64_t>(report.recipient_count, 0)) return saving(fail(std::string(kChanged)));
    // The last page is still open here, whether full, partly filled or without rows.
    QP_CHECK(saving(end_page()));
    return saving(file.finish());
}

}  // namespace

std::string ascii_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto character = decode_utf8(text, i);
        // A character outside printable ASCII becomes a single "?", however many bytes it had;
        // line breaks and tabs are replaced too.
        out.push_back(character.code_point >= 32 && character.code_point <= 126 ? static_cast<char>(character.code_point)
                                                                                : '?');
        i += character.length;
    }
    return out;
}

// Appends one self-contained text block with an absolute position, so calls do not depend on each
// other's order. F1 and F2 are the regular and bold fonts that end_page lists in the page's
// resources.
void pdf_text(std::string& content, int x, int y, int size, bool bold, std::string_view text) {
    content += fmt::format("BT /{} {} Tf 1 0 0 1 {} {} Tm ({}) Tj ET\n", bold ? "F2" : "F1", size, x, y,
                           escaped(ascii_text(text)));
}

Status write_pdf(const std::filesystem::path& path, const ReportContent& content) {
    auto sink = FileSink::open(path);
    if (!sink) return fail(std::string(kSaveFailed) + sink.error());
    return write_document(*sink, content);
}

}  // namespace qp::reports
