// The recipient CSV report: its records, the formula guard, and that the file at the path is replaced
// whole or not at all.
#include "campaigns/recipient_report.hpp"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "campaigns/campaign.hpp"
#include "db/atomic_file.hpp"
#include "reports/csv_writer.hpp"
#include "support/store_fixture.hpp"
#include "unit/campaigns/campaign_rows.hpp"

namespace qp::campaigns {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Returns the file's exact bytes, unconverted. A file that cannot be opened reads as an empty
// string, so callers compare with text that is not empty.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts the direct entries of a folder, links included, by walking to the default-constructed end
// iterator. A temporary file left behind by an export shows up as one entry too many.
std::size_t entries_in(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Gives each test a completed campaign without recipients and an empty reports folder, so the
// tests insert just the rows they need and can count the files they cause.
class RecipientReport : public qp::test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure()) return;
        campaign_ = test::insert_campaign(db(), test::insert_account(db(), "Main"), "completed");
        std::filesystem::create_directories(folder_);
    }
    std::int64_t campaign_ = 0;
    std::filesystem::path folder_ = dir.path() / "reports";
};

// Exports once with no recipients and once with four. The rows are chosen so that guarding, CSV
// quoting and plain usernames each appear in the expected text.
TEST_F(RecipientReport, RecordsWithTheGuard) {
    const auto empty = folder_ / "empty.csv";
    auto none = export_campaign_report(db(), campaign_, empty);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, 0);
    // A campaign without recipients still gets a report, holding the header alone, and the count
    // is 0.
    EXPECT_EQ(read_file(empty), "recipient,type,name,status,updated_at,error,retries\n");

    test::insert_recipient(db(), campaign_, "Alice_1", "sent", R"({"name":"@Alice_1"})");
    test::insert_recipient(db(), campaign_, "+100", "failed", R"({"name":"=1+2"})");
    test::insert_recipient(db(), campaign_, "bob_12345", "pending", R"({"name":"Smith, \"Bo\""})");
    test::insert_recipient(db(), campaign_, "-1001", "sent", R"({"name":"@not a username"})");
    // Gives every row the same fixed time, as the expected text below is compared byte for byte.
    exec("UPDATE campaign_recipients SET status_updated_at = '2026-12-16 10:00:00'");
    exec("UPDATE campaign_recipients SET error_message = 'PEER_FLOOD', retry_count = 3 WHERE recipient_identifier = '+100'");
    const auto path = folder_ / "report.csv";
    auto written = export_campaign_report(db(), campaign_, path);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, 4);
    // A cell starting with "+", "=" or "-" gets a leading apostrophe. "@Alice_1" stays bare
    // because it has the form of a username, while "@not a username" is guarded. The name holding
    // a comma and quotes is wrapped in quotes with its inner quotes doubled.
    EXPECT_EQ(read_file(path),
              "recipient,type,name,status,updated_at,error,retries\n"
              "Alice_1,username,@Alice_1,sent,2026-12-16 10:00:00,,0\n"
              "'+100,username,'=1+2,failed,2026-12-16 10:00:00,PEER_FLOOD,3\n"
              "bob_12345,username,\"Smith, \"\"Bo\"\"\",pending,2026-12-16 10:00:00,,0\n"
              "'-1001,username,'@not a username,sent,2026-12-16 10:00:00,,0\n");
    // The two entries are empty.csv and report.csv.
    EXPECT_EQ(entries_in(folder_), 2u) << "no temporary file stays beside the report";
}

// Runs through the ways an export can fail and checks after them that the old content is still
// there and nothing was added to the folder.
TEST_F(RecipientReport, FailuresLeaveTheEarlierFile) {
    test::insert_recipient(db(), campaign_, "Alice_1");
    const auto path = folder_ / "report.csv";
    std::ofstream(path) << "earlier";

    auto unknown = export_campaign_report(db(), 999, path);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), kCampaignNotFound);

    // The injected fault makes the replacement of the file fail, which is reported as "Unable to
    // finish", unlike a target that is refused at the start with "Unable to create".
    db::set_atomic_file_fault([](const std::filesystem::path&) -> Status { return fail("disk gone"); });
    auto failed = export_campaign_report(db(), campaign_, path);
    // Cleared before the assertions, because a failed ASSERT returns from the test and would leave
    // the fault set for later exports.
    db::set_atomic_file_fault(nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Unable to finish campaign report: disk gone");

    // Here the target path is the folder itself, which a report cannot replace.
    auto directory = export_campaign_report(db(), campaign_, folder_);
    ASSERT_FALSE(directory);
    EXPECT_THAT(directory.error(), StartsWith("Unable to create campaign report: "));

    EXPECT_EQ(read_file(path), "earlier");
    EXPECT_EQ(entries_in(folder_), 1u);

    // A link is neither written through nor replaced: what it stands for is not the operator's report.
    const auto link = folder_ / "link.csv";
    std::filesystem::create_symlink(path, link);
    auto through_link = export_campaign_report(db(), campaign_, link);
    ASSERT_FALSE(through_link);
    EXPECT_THAT(through_link.error(), StartsWith("Unable to create campaign report: "));
    // Both halves are checked: the link is still a link, and the file it points to keeps its
    // content.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(path), "earlier");
}

// Root writes into any folder whatever its mode. The child that runs the export gives up the
// capabilities that let it, so the folder's mode decides as it does for the operator, while the database
// and the report stay files of its own user.
bool drop_file_overrides() {
    // Version 3 of the header carries 64 capability bits split over 32-bit words, hence the array
    // below. Pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    // The current sets are read first because capset writes all of them; starting from zeros would
    // drop every other capability too.
    if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // The word is the number divided by 32 and the bit is the remainder: CAP_FOWNER is 3, so
        // bit 3 of data[0]. Only the effective set is changed, as that is the one the kernel
        // checks on file access.
        data[capability / 32].effective &= ~(1U << (capability % 32));
    }
    return ::syscall(SYS_capset, &header, data.data()) == 0;
}

// The old file could be opened for writing, but a whole replacement needs a new entry in the
// folder, and mode 0555 forbids that. The export must refuse and not fall back to writing in
// place.
TEST_F(RecipientReport, UnwritableFolderIsRefusedEvenForAWritableFile) {
    const auto path = folder_ / "report.csv";
    std::ofstream(path) << "earlier";
    ::chmod(folder_.c_str(), 0555);
    // In this style the child starts the test binary afresh and runs this test again up to the
    // statement below, instead of continuing from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 for the expected refusal, 1 for a missing or
    // different one, 2 when the capabilities could not be dropped. The search for "ermission"
    // accepts either case of the first letter.
    EXPECT_EXIT(
        {
            if (!drop_file_overrides()) {
                std::fputs("cannot drop the file capabilities", stderr);
                std::_Exit(2);
            }
            auto refused = export_campaign_report(db(), campaign_, path);
            if (refused) {
                std::fputs("the export was not refused", stderr);
                std::_Exit(1);
            }
            const bool named = refused.error().starts_with("Unable to create campaign report: ") &&
                               refused.error().find("ermission") != std::string::npos;
            if (!named) std::fputs(refused.error().c_str(), stderr);
            std::_Exit(named ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::chmod(folder_.c_str(), 0755);
    EXPECT_EQ(read_file(path), "earlier");
    EXPECT_EQ(entries_in(folder_), 1u);
}

// By default a leading @ is guarded like the other formula characters. UsernameCells::Plain lifts
// that only for values that really have the form of a username.
TEST(CsvGuard, UsernamesAreTheCallersChoice) {
    using reports::UsernameCells;
    struct Case {
        std::string value;
        std::string guarded;
        std::string plain_usernames;
    };
    // Only "@Alice_1" differs between the two expected columns. A lone "@", "@a b" and "@x(1)" are
    // no usernames and stay guarded even with Plain; ordinary and empty text is never changed.
    const std::vector<Case> cases = {
        {"=1+2", "'=1+2", "'=1+2"},     {"+100", "'+100", "'+100"},           {"-5", "'-5", "'-5"},
        {"@Alice_1", "'@Alice_1", "@Alice_1"}, {"@", "'@", "'@"},              {"@a b", "'@a b", "'@a b"},
        {"@x(1)", "'@x(1)", "'@x(1)"},  {"plain", "plain", "plain"},          {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reports::formula_guarded(c.value), c.guarded) << c.value;
        EXPECT_EQ(reports::formula_guarded(c.value, UsernameCells::Plain), c.plain_usernames) << c.value;
    }
    // The guard comes before the quoting: "=a,b" becomes "'=a,b", and its comma then puts the
    // whole cell, apostrophe included, in quotes.
    EXPECT_EQ(reports::guarded_csv_record({"=a,b", "@bob_1"}, UsernameCells::Plain), "\"'=a,b\",@bob_1\n");
}

}  // namespace
}  // namespace qp::campaigns
