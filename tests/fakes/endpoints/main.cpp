// The executable of the test builds (build/test-endpoints/quillposter and build/fake-tdlib/quillposter):
// the application itself, started with the outside peers' addresses taken from the JSON file that
// QP_TEST_ENDPOINTS names, and with its headless notices and opened addresses recorded in
// headless-effects.jsonl. The release executable (src/app/main.cpp) has none of this.
//
// The file, read once at start; every member is optional:
//   {"updateCheckUrl":"https://localhost:<port>/api/update/check","allowedUpdateHosts":"localhost",
//    "caFile":"<PEM path>","botApiBaseUrl":"https://localhost:<port>"}
// With botApiBaseUrl, the Bot API client trusts only the caFile bundle as well.
// Without the variable the update check and the Bot API go to a closed loopback port, so a test run never reaches the
// vendor's service on the internet.
//
// QP_TEST_PROGRESS_HOLD names a file. While it exists, a contact import or export stops right after each
// progress event that has moved the page's bar off zero without filling it, until the file is removed: a page
// test sees the bar standing between the ends however slowly its renderer follows the events.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "app/application.hpp"
#include "commands/contact_file_commands.hpp"
#include "common/json.hpp"
#include "workbook/workbook.hpp"

namespace {

constexpr const char* kEndpointsVariable = "QP_TEST_ENDPOINTS";
constexpr const char* kProgressHoldVariable = "QP_TEST_PROGRESS_HOLD";
// A test that never lets go (it failed on the way) does not keep the job, and so the instance's stop, forever.
constexpr auto kLongestHold = std::chrono::minutes(2);

bool read_endpoints(const char* file, qp::app::RunOptions& options) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    const auto json = qp::Json::parse(text.str(), nullptr, false);
    if (!json.is_object()) return false;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) return false;
        const auto text_value = value.get<std::string>();
        if (key == "updateCheckUrl") {
            options.update_endpoints.check_url = text_value;
        } else if (key == "allowedUpdateHosts") {
            options.update_endpoints.allowed_hosts = text_value;
        } else if (key == "botApiBaseUrl") {
            options.bot_api_base_url = text_value;
        } else if (key == "caFile") {
            options.update_endpoints.ca_file = text_value;
        } else {
            return false;
        }
    }
    return true;
}

void hold_progress_while(std::filesystem::path file) {
    qp::commands::set_contact_file_progress_hook(
        [file = std::move(file)](std::string_view, std::uint64_t processed, std::uint64_t total) {
            // The page rounds to whole percent: held only where the bar reads neither 0 nor 100.
            if (processed * 100 < total || processed * 100 >= total * 99) return;
            const auto deadline = std::chrono::steady_clock::now() + kLongestHold;
            std::error_code error;
            while (std::filesystem::exists(file, error) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
}

}  // namespace

int main(int argc, char** argv) {
    // The workbook decoding child, as in the release executable: nothing of the application starts in it.
    if (argc > 1 && std::string_view(argv[1]) == qp::workbook::kChildArgument) return qp::workbook::run_child(argc, argv);
    qp::app::RunOptions options;
    options.record_headless_effects = true;
    options.update_endpoints.check_url = "https://localhost:9/api/update/check";
    options.update_endpoints.allowed_hosts = "localhost";
    options.bot_api_base_url = "https://localhost:9";
    if (const char* file = std::getenv(kEndpointsVariable); file != nullptr) {
        if (!read_endpoints(file, options)) {
            std::fprintf(stderr, "QuillPoster test endpoints could not be read from %s\n", file);
            return qp::app::kFatalStartupStatus;
        }
    }
    if (const char* file = std::getenv(kProgressHoldVariable); file != nullptr && file[0] == '/') hold_progress_while(file);
    const int status = qp::app::run(argc, argv, std::move(options));
    // As in the release executable: threads nobody joins (TDLib's receiver among them) still run, so the
    // process ends without the libraries' static destructors.
    std::fflush(nullptr);
    std::_Exit(status);
}
