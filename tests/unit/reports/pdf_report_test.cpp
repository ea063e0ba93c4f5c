// The PDF writer: the exact bytes of the fixed layout, written page by page, and a file that common PDF
// tools accept.
#include "reports/pdf_report.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "unit/reports/report_fixture.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"

namespace qp::reports {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The file as the layout describes it, assembled whole in memory from the page contents: what the
// streaming writer must reproduce byte for byte.
std::string assembled(const std::vector<std::string>& page_contents) {
    // Objects 1 to 4 are the catalog, the page tree and the two fonts. Page k then takes object 3
    // + 2k and its content 4 + 2k, so two pages use 5 and 6, then 7 and 8.
    const auto pages = page_contents.size();
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (std::size_t k = 1; k <= pages; ++k) kids += fmt::format("{}{} 0 R", k > 1 ? " " : "", 3 + 2 * k);
    bodies.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
    for (std::size_t k = 1; k <= pages; ++k) {
        bodies.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << "
                                     "/F1 3 0 R /F2 4 0 R >> >> /Contents {} 0 R >>",
                                     4 + 2 * k));
        const auto& content = page_contents[k - 1];
        // The length counts the bytes of the content alone. The content brings its own final
        // newline, which puts endstream on a line of its own.
        bodies.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
    }
    std::string file = "%PDF-1.4\n%QuillPoster\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // Taken before the object is appended, so the offset points at the first digit of its "N 0
        // obj" line.
        offsets.push_back(file.size());
        file += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, bodies[i]);
    }
    const auto xref = file.size();
    // Entry 0 is the head of the free list and has no body, hence one more entry than there are
    // bodies. The space before each newline brings an entry to the fixed 20 bytes.
    file += fmt::format("xref\n0 {}\n0000000000 65535 f \n", bodies.size() + 1);
    for (auto offset : offsets) file += fmt::format("{:010} 00000 n \n", offset);
    file += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", bodies.size() + 1, xref);
    return file;
}

// The content streams of a written file, in object order.
std::vector<std::string> streams_of(const std::string& file) {
    std::vector<std::string> streams;
    const std::regex length(R"(<< /Length (\d+) >>\nstream\n)");
    for (std::sregex_iterator it(file.begin(), file.end(), length), end; it != end; ++it) {
        // The match ends right after "stream\n", so this is the first content byte. The stream is
        // then cut by its declared length, not by searching for endstream, which lets the check
        // below catch a wrong length.
        const auto start = static_cast<std::size_t>(it->position(0) + it->length(0));
        const auto size = std::stoul((*it)[1].str());
        streams.push_back(file.substr(start, size));
        EXPECT_EQ(file.compare(start + size, 9, "endstream"), 0) << "the /Length must end exactly at endstream";
    }
    return streams;
}

class PdfReport : public ::testing::Test {
protected:
    std::string write(const test::MemoryReport& report) {
        const auto path = dir_.path() / "report.pdf";
        auto written = write_pdf(path, report.content());
        // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
        // Each call writes to the same path, so a test that writes twice replaces its earlier
        // file.
        EXPECT_TRUE(written) << written.error();
        return test::read_file(path);
    }

    qp::test::TempDir dir_{"pdf-report"};
};

TEST_F(PdfReport, pages_objects_and_cross_references) {
    struct Case {
        int recipients;
        int pages;
        const char* kids;
    };
    // A page holds 34 rows: 34 recipients fill one page, 35 need a second, and 69 = 2 * 34 + 1
    // need a third. No recipients still give one page.
    for (const auto& c : std::initializer_list<Case>{
             {0, 1, "[5 0 R]"}, {34, 1, "[5 0 R]"}, {35, 2, "[5 0 R 7 0 R]"}, {69, 3, "[5 0 R 7 0 R 9 0 R]"}}) {
        SCOPED_TRACE(c.recipients);
        const auto file = write(test::numbered_report(c.recipients));
        // Four fixed objects, two for each page, and the free entry 0: one page gives 7, three
        // pages give 11.
        const int size = 2 * c.pages + 5;
        EXPECT_EQ(file.substr(0, 22), "%PDF-1.4\n%QuillPoster\n");
        EXPECT_THAT(file, HasSubstr(fmt::format("/Kids {} /Count {} >>", c.kids, c.pages)));
        EXPECT_THAT(file, HasSubstr(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\n", size)));

        // Every entry is 20 bytes and points at its object's number.
        ASSERT_NE(file.rfind("\nxref\n"), std::string::npos);
        // The leading newline matters, because "startxref\n" also ends in "xref\n". Adding 1 steps
        // over that newline to the keyword itself.
        const auto xref = file.rfind("\nxref\n") + 1;
        EXPECT_THAT(file, testing::EndsWith(fmt::format("startxref\n{}\n%%EOF\n", xref)));
        const auto first_entry = xref + fmt::format("xref\n0 {}\n", size).size();
        EXPECT_EQ(file.substr(first_entry, 20), "0000000000 65535 f \n");
        for (int object = 1; object < size; ++object) {
            const auto entry = file.substr(first_entry + 20 * static_cast<std::size_t>(object), 20);
            ASSERT_THAT(entry, testing::MatchesRegex("[0-9]{10} 00000 n \n")) << object;
            const auto offset = std::stoul(entry.substr(0, 10));
            // The 6 is the length of " 0 obj", so for object 12 eight characters are compared, and
            // an offset that is off by one byte fails.
            EXPECT_EQ(file.compare(offset, std::to_string(object).size() + 6, fmt::format("{} 0 obj", object)), 0)
                << object;
        }

        // Streamed, the file is exactly the whole-file assembly of its own page contents.
        const auto streams = streams_of(file);
        ASSERT_EQ(streams.size(), static_cast<std::size_t>(c.pages));
        // The contents come from the file itself, so this proves the structure around them and
        // says nothing about the text on the pages; page_content_lines covers that.
        EXPECT_EQ(file, assembled(streams));
        EXPECT_THAT(streams.back(), HasSubstr(fmt::format("Tm ({}/{}) Tj ET\n", c.pages, c.pages)));
    }
}

TEST_F(PdfReport, page_content_lines) {
    auto report = test::numbered_report(35);
    report.summary.status = "running";
    const auto streams = streams_of(write(report));
    ASSERT_EQ(streams.size(), 2u);
    const std::string header =
        "BT /F2 17 Tf 1 0 0 1 40 806 Tm (QuillPoster Campaign Report) Tj ET\n"
        "BT /F2 12 Tf 1 0 0 1 40 782 Tm (Spring Sale) Tj ET\n"
        "BT /F1 9 Tf 1 0 0 1 40 763 Tm (Status: running) Tj ET\n"
        "BT /F1 9 Tf 1 0 0 1 40 748 Tm (Recipients: 35   Sent: 34   Failed: 1   Skipped: 0) Tj ET\n"
        "BT /F1 9 Tf 1 0 0 1 40 733 Tm (Start: 2026-03-01 10:00:00   End: 2026-03-01 11:02:05   Duration: 1h 2m 5s"
        "   Completion: 100.0%) Tj ET\n"
        "0.75 w 40 712 m 555 712 l S\n"
        "BT /F2 8 Tf 1 0 0 1 40 696 Tm (Recipient) Tj ET\n"
        "BT /F2 8 Tf 1 0 0 1 185 696 Tm (Username) Tj ET\n"
        "BT /F2 8 Tf 1 0 0 1 290 696 Tm (Status) Tj ET\n"
        "BT /F2 8 Tf 1 0 0 1 375 696 Tm (Time) Tj ET\n"
        "BT /F2 8 Tf 1 0 0 1 475 696 Tm (Result) Tj ET\n"
        "0.5 w 40 688 m 555 688 l S\n";
    // The page counter is left out because it differs from page to page; each expectation below
    // appends its own.
    const std::string footer =
        "BT /F1 7 Tf 1 0 0 1 40 27 Tm (Generated locally by QuillPoster - no external PDF software required) Tj "
        "ET\n";
    // The 35th recipient is the only row of page 2; its time is cut to 14 characters and "...".
    EXPECT_EQ(streams[1], header +
                              "BT /F1 7 Tf 1 0 0 1 40 673 Tm (Recipient 35) Tj ET\n"
                              "BT /F1 7 Tf 1 0 0 1 185 673 Tm () Tj ET\n"
                              "BT /F1 7 Tf 1 0 0 1 290 673 Tm (sent) Tj ET\n"
                              "BT /F1 7 Tf 1 0 0 1 375 673 Tm (2026-03-01 10:...) Tj ET\n"
                              "BT /F1 7 Tf 1 0 0 1 475 673 Tm (sent) Tj ET\n"
                              "0.18 w 40 668 m 555 668 l S\n" +
                              footer + "BT /F1 7 Tf 1 0 0 1 520 27 Tm (2/2) Tj ET\n");
    // The last row of a full page stands above the footer.
    EXPECT_THAT(streams[0], HasSubstr("BT /F1 7 Tf 1 0 0 1 40 79 Tm (Recipient 34) Tj ET\n"));
    // Rows are 18 units apart, so row 34 has its baseline at 673 - 33 * 18 = 79. Its rule lies 5
    // units lower, at 74, and the footer follows directly.
    EXPECT_THAT(streams[0], HasSubstr("0.18 w 40 74 m 555 74 l S\n" + footer + "BT /F1 7 Tf 1 0 0 1 520 27 Tm (1/2)"));
    EXPECT_EQ(streams[0].substr(0, header.size()), header);
}

TEST_F(PdfReport, a_campaign_that_never_started) {
    test::MemoryReport report;
    report.summary.name = "Draft";
    report.summary.status = "draft";
    const auto streams = streams_of(write(report));
    ASSERT_EQ(streams.size(), 1u);
    // Missing times become dashes, and a total of zero gives 0.0% completion.
    EXPECT_THAT(streams[0], HasSubstr("(Start: -   End: -   Duration: 0h 0m 0s   Completion: 0.0%)"));
    EXPECT_THAT(streams[0], Not(HasSubstr(" 673 Tm"))) << "no rows";
    EXPECT_THAT(streams[0], HasSubstr("Tm (1/1) Tj ET\n"));
}

TEST_F(PdfReport, texts_are_reduced_escaped_and_shortened) {
    test::MemoryReport report;
    report.summary.name = "Sale (50% off)\\";
    report.summary.total_recipients = 4;
    // The literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: without the break, "\xA9" and the "e" would be read as one escape.
    report.recipients = {
        {"Ren\xC3\xA9" "e Bj\xC3\xB6rk", "@renee", "failed", "2026-03-01 10:30:00", "PEER_ID_INVALID_XX_X"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", "@abcdefghijklmnop", "rate_limited", "x", "THIRTEEN_CHAR"},
        {"\xE5\xBC\xA0\xE4\xBC\x9F \xF0\x9F\x98\x80\tend", "@abcdefghijklmnopqr", "partially_done", "", "a(b)c\\d"},
        {"bad \xFF\xFE bytes", "", "opted_out", "", ""},
    };
    const auto streams = streams_of(write(report));
    ASSERT_EQ(streams.size(), 1u);
    const auto& page = streams[0];
    // Parentheses delimit a PDF string and the backslash is its escape character, so each of them
    // gets a backslash in front.
    EXPECT_THAT(page, HasSubstr("Tm (Sale \\(50% off\\)\\\\) Tj ET\n"));
    // The two numbers pick out a cell. The first is the column: 40 recipient, 185 username, 290
    // status, 475 result. The second is the row, going down by 18 from 673 to 655, 637 and 619.
    EXPECT_THAT(page, HasSubstr("40 673 Tm (Ren?e Bj?rk) Tj"));
    // The result column takes 13 characters. A longer text keeps its first 10 and gets three dots,
    // so the shortened form is again 13 long.
    EXPECT_THAT(page, HasSubstr("475 673 Tm (PEER_ID_IN...) Tj")) << "20 characters give 10 and \"...\"";
    // This column takes 24 characters: the 30 given here are cut to 21 and three dots.
    EXPECT_THAT(page, HasSubstr("40 655 Tm (ABCDEFGHIJKLMNOPQRSTU...) Tj"));
    EXPECT_THAT(page, HasSubstr("185 655 Tm (@abcdefghijklmnop) Tj")) << "17 characters fit";
    EXPECT_THAT(page, HasSubstr("290 655 Tm (rate_limited) Tj"));
    EXPECT_THAT(page, HasSubstr("475 655 Tm (THIRTEEN_CHAR) Tj"));
    EXPECT_THAT(page, HasSubstr("40 637 Tm (?? ??end) Tj")) << "one ? per character, the tab included";
    // 19 characters exceed the 17 that fit, so 14 remain before the dots.
    EXPECT_THAT(page, HasSubstr("185 637 Tm (@abcdefghijklm...) Tj"));
    EXPECT_THAT(page, HasSubstr("475 637 Tm (a\\(b\\)c\\\\d) Tj")) << "escaped after shortening";
    EXPECT_THAT(page, HasSubstr("40 619 Tm (bad ?? bytes) Tj")) << "one ? per invalid byte";
}

TEST(PdfText, ascii_reduction_and_operator_line) {
    struct Case {
        const char* text;
        const char* ascii;
    };
    // The tilde is the last character kept; the byte after it, 0x7F, becomes a question mark like
    // other control characters. A whole multi-byte character gives one mark, while a lone lead
    // byte or stray continuation bytes give one each.
    for (const auto& c : std::initializer_list<Case>{
             {"plain ~ text", "plain ~ text"},
             {"caf\xC3\xA9", "caf?"},
             {"\xE4\xB8\xAD\xE6\x96\x87", "??"},
             {"\xF0\x9F\x8E\x89!", "?!"},
             {"line\nfeed\x7F", "line?feed?"},
             {"\xC3", "?"},
             {"\x80\x80", "??"},
         }) {
        EXPECT_EQ(ascii_text(c.text), c.ascii) << c.text;
    }
    // Existing text shows that pdf_text appends and does not overwrite. The arguments are x, y,
    // size and bold, but the size comes first in the output, and bold selects F2 instead of F1.
    std::string content = "x\n";
    pdf_text(content, 40, 763, 9, false, "Status: running");
    pdf_text(content, 1, 2, 3, true, "\\()");
    EXPECT_EQ(content,
              "x\nBT /F1 9 Tf 1 0 0 1 40 763 Tm (Status: running) Tj ET\nBT /F2 3 Tf 1 0 0 1 1 2 Tm (\\\\\\(\\)) Tj ET\n");
}

TEST_F(PdfReport, failures) {
    auto report = test::numbered_report(3);
    // The writer does not create missing folders; the system's error text follows its own prefix.
    auto missing = write_pdf(dir_.path() / "no-such-folder" / "r.pdf", report.content());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Unable to save PDF report: No such file or directory");

    // A failing read of the rows is the reader's error, unchanged.
    auto content = report.content();
    // One row is accepted before the failure, so the error arrives in the middle of writing. It
    // must come back without the "Unable to save" prefix.
    content.rows = [](const RecipientSink& row) -> Status {
        QP_CHECK(row({"a", "", "sent", "", "sent"}));
        return fail("Unable to decode campaign recipients: disk I/O error");
    };
    auto unread = write_pdf(dir_.path() / "r.pdf", content);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), "Unable to decode campaign recipients: disk I/O error");

    // Rows that no longer match the count read with them cannot be laid out on the pages already counted.
    content = report.content();
    // The report still delivers three rows. Two, three or four rows all fit on one page, so the
    // row count itself is compared, not just the number of pages.
    content.recipient_count = 2;
    auto more = write_pdf(dir_.path() / "r.pdf", content);
    ASSERT_FALSE(more);
    EXPECT_THAT(more.error(), testing::StartsWith("Unable to save PDF report: "));
    // Too few rows are an error as well, which can be known only once the reader has finished.
    content.recipient_count = 4;
    EXPECT_FALSE(write_pdf(dir_.path() / "r.pdf", content));
}

// Common tools read the file: the structure checks, the page count, and the text on the pages. The pages
// are also rendered to PNG beside the build so a person can look at them.
TEST_F(PdfReport, tools_accept_the_file) {
    auto report = test::numbered_report(35);
    // Parentheses and an accented letter in the first row take escaping and reduction through a
    // real PDF reader.
    report.recipients[0] = {"Ana (VIP) \xC3\x81lvarez", "@ana", "failed", "2026-03-01 10:30:00", "USER_IS_BLOCKED"};
    const auto path = dir_.path() / "tools.pdf";
    ASSERT_TRUE(write_pdf(path, report.content()));

    const auto checked = qp::test::run("qpdf --check " + qp::test::shell_quote(path));
    EXPECT_EQ(checked.status, 0) << checked.text;
    EXPECT_THAT(checked.text, HasSubstr("No syntax or stream encoding errors found"));
    EXPECT_THAT(checked.text, Not(HasSubstr("WARNING")));

    const auto info = qp::test::run("pdfinfo " + qp::test::shell_quote(path));
    EXPECT_EQ(info.status, 0) << info.text;
    EXPECT_THAT(info.text, testing::ContainsRegex("Pages: +2\n"));
    // The media box of 595 by 842 points is what pdfinfo recognises as A4.
    EXPECT_THAT(info.text, testing::ContainsRegex("Page size: +595 x 842 pts \\(A4\\)"));

    const auto text = qp::test::run("pdftotext -layout " + qp::test::shell_quote(path) + " -");
    EXPECT_EQ(text.status, 0) << text.text;
    EXPECT_THAT(text.text, HasSubstr("QuillPoster Campaign Report"));
    EXPECT_THAT(text.text, HasSubstr("Generated locally by QuillPoster - no external PDF software required"));
    // The reader has undone the escaping, so the parentheses are back, while the accented letter
    // stays a question mark because it was replaced before writing.
    EXPECT_THAT(text.text, HasSubstr("Ana (VIP) ?lvarez"));
    EXPECT_THAT(text.text, HasSubstr("2/2"));

    const auto pictures = std::filesystem::path(QP_BINARY_DIR) / "report-pages";
    std::filesystem::create_directories(pictures);
    // The last argument is a prefix, to which pdftoppm adds the page number and the extension.
    const auto rendered = qp::test::run("pdftoppm -r 60 -png " + qp::test::shell_quote(path) + " " +
                                        qp::test::shell_quote(pictures / "page"));
    EXPECT_EQ(rendered.status, 0) << rendered.text;
}

}  // namespace
}  // namespace qp::reports
