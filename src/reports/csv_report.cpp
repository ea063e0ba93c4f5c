#include "reports/csv_report.hpp"

#include <string>
#include <vector>

#include "reports/csv_writer.hpp"
#include "reports/file_sink.hpp"

namespace qp::reports {

namespace {

// Campaign names, display names and error texts come from outside and may start like a formula; the
// usernames this application formed ("@name") stay readable as they are.
std::string record(const std::vector<std::string>& fields) {
    return guarded_csv_record(fields, UsernameCells::Plain);
}

}  // namespace

Status write_csv(const std::filesystem::path& path, const ReportContent& content) {
    auto sink = FileSink::open(path);
    if (!sink) return fail("Unable to create CSV report: " + sink.error());
    for (const auto& [label, value] : summary_rows(content.summary)) {
        QP_CHECK(prefixed(sink->write(record({label, value})), "Unable to write CSV summary: "));
    }
    QP_CHECK(prefixed(sink->write(record({"", ""})), "Unable to write CSV report: "));
    const std::vector<std::string> headings(kRecipientHeadings.begin(), kRecipientHeadings.end());
    QP_CHECK(prefixed(sink->write(record(headings)), "Unable to write CSV headings: "));
    // A failing read of the rows comes back as the reader's error; a failing write already has its text.
    std::vector<std::string> fields(5);
    QP_CHECK(content.rows([&](const RecipientValues& values) -> Status {
        fields.assign(values.begin(), values.end());
        return prefixed(sink->write(record(fields)), "Unable to write CSV recipient: ");
    }));
    return prefixed(sink->finish(), "Unable to finish CSV report: ");
}

}  // namespace qp::reports
