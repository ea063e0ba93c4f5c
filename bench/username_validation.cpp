// Rows per second of the username list check on 100,000-row TXT, CSV and XLSX files, each beside a
// baseline in the same run: for TXT and CSV only reading the file and splitting it into lines, for
// XLSX only pulling the first column through the same workbook reader. Then the 100,000-item answer
// through the bridge against the direct call. Each figure is the best of a few runs.
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_app.hpp"
#include "username_validation/validation.hpp"
#include "workbook/workbook.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 100'000;
constexpr int kRuns = 5;

double best_seconds(const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

std::string name(int i) { return "user_" + std::to_string(100'000 + i); }

// The baseline of the text formats: the bytes read whole and cut into lines.
std::size_t read_and_split(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(std::string_view(bytes).substr(start, end - start));
        start = end + 1;
    }
    return lines.size();
}

// The baseline of workbooks: the first cell of every row through the reader, nothing else.
std::size_t first_column(const std::string& path) {
    qp::workbook::ReaderOptions options;
    options.limits = {qp::username_validation::kMaxFileBytes, kRows + 1};
    std::vector<std::string> cells;
    qp::workbook::read_first_sheet(path, qp::workbook::Format::Xlsx, options, [&](qp::workbook::Row&& row) {
        cells.push_back(std::move(row.cells.front().text));
        return true;
    });
    return cells.size();
}

bool check(const std::string& path) {
    auto report = qp::username_validation::validate_file(path);
    if (!report || report->checked != kRows) {
        std::fprintf(stderr, "validate_file(%s) failed: %s\n", path.c_str(), report ? "wrong count" : report.error().c_str());
        return false;
    }
    return true;
}

void print(const char* format, double seconds, double baseline, double goal) {
    const double ratio = seconds / baseline;
    std::printf("  %-5s validate_file %10.0f rows/s, baseline %10.0f rows/s, time ratio %.2f (goal <= %.1f%s)\n", format,
                kRows / seconds, kRows / baseline, ratio, goal, ratio <= goal ? "" : ", MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    // Workbooks are decoded by this executable started as the child, as the application does.
    if (argc > 1 && std::string_view(argv[1]) == qp::workbook::kChildArgument) return qp::workbook::run_child(argc, argv);

    qp::bench::BenchApp app("username-validation");
    if (!app.start()) return 1;
    const auto directory = app.root() / "lists";
    std::filesystem::create_directories(directory);
    const auto txt = (directory / "names.txt").string();
    const auto csv = (directory / "names.csv").string();
    const auto xlsx = (directory / "names.xlsx").string();
    {
        std::ofstream text(txt), comma(csv);
        for (int i = 0; i < kRows; ++i) {
            text << name(i) << '\n';
            comma << name(i) << ",extra,\"quoted, field\"\n";
        }
        lxw_workbook* book = workbook_new(xlsx.c_str());
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Names");
        for (int i = 0; i < kRows; ++i) worksheet_write_string(sheet, static_cast<lxw_row_t>(i), 0, name(i).c_str(), nullptr);
        workbook_close(book);
    }
    if (!check(txt) || !check(csv) || !check(xlsx)) return 1;

    std::printf("username_validation: %d rows, best of %d runs\n", kRows, kRuns);
    print("TXT", best_seconds([&] { check(txt); }), best_seconds([&] { read_and_split(txt); }), 3.0);
    print("CSV", best_seconds([&] { check(csv); }), best_seconds([&] { read_and_split(csv); }), 3.0);
    print("XLSX", best_seconds([&] { check(xlsx); }), best_seconds([&] { first_column(xlsx); }), 1.5);

    // The same check answered through the bridge, against calling it and writing its JSON directly.
    const auto body = qp::Json{{"path", txt}}.dump();
    const auto request = app.ipc_request("validate_username_file", body);
    const int fd = qp::bench::connect_to(app.port());
    std::string buffer, answer;
    std::size_t answer_bytes = 0;
    const double through_bridge = best_seconds([&] {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (!qp::bench::read_response(fd, buffer, &answer)) std::fprintf(stderr, "bridge connection lost\n");
        answer_bytes = answer.size();
    });
    ::close(fd);
    const double direct = best_seconds([&] {
        auto report = qp::username_validation::validate_file(txt);
        answer_bytes = std::max(answer_bytes, qp::commands::to_text(qp::username_validation::to_json(*report)).size());
    });
    std::printf("  bridge: the %d-item answer (%.1f MB) in %.3f s through /ipc, %.3f s called directly, ratio %.2f\n", kRows,
                answer_bytes / 1e6, through_bridge, direct, through_bridge / direct);
    return 0;
}
