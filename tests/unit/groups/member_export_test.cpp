// The member export through the dispatcher: what each format holds, which members go in, which paths are
// refused, and that the file at the target is either the old one or the whole new one.
#include "groups/member_export.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/atomic_file.hpp"
#include "groups/member_store.hpp"
#include "unit/groups/command_fixture.hpp"

namespace qp::groups::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Reads the bytes unchanged, so line ends and quoting can be compared exactly. A missing file
// reads as "", the same as an empty one; tests that need to tell them apart look at entries().
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One part of an XLSX package, or "" when it is missing.
std::string zip_entry(const std::filesystem::path& path, const char* name) {
    int error = 0;
    // Opened for reading only, so a missing or damaged package is reported as null and never
    // created here.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return {};
    std::string text;
    zip_stat_t info;
    if (zip_stat(archive, name, 0, &info) == 0) {
        if (zip_file_t* file = zip_fopen(archive, name, 0)) {
            // The size from zip_stat is the uncompressed one, so the buffer fits the whole part in
            // one read.
            text.resize(info.size);
            const auto got = zip_fread(file, text.data(), info.size);
            // A failed read returns a negative number and becomes an empty text; a short one is
            // cut to the bytes that arrived.
            text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
            zip_fclose(file);
        }
    }
    zip_close(archive);
    return text;
}

// What remains in a folder besides the files a test put there.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // A directory iterator promises no order, while ElementsAre compares by position.
    std::sort(names.begin(), names.end());
    return names;
}

// The fixture sends exports through the command dispatcher into a folder of its own, with two
// groups under one account so that a test can tell a group's members from a stranger's. The page
// hook and the write fault are set from outside the request, which is why they are cleared after
// each test.
class MemberExport : public GroupCommands {
protected:
    void SetUp() override {
        GroupCommands::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the set-up would go on with a fixture that is half built.
        if (HasFatalFailure()) return;
        // The folder must exist beforehand: the export refuses a path in a missing folder and does
        // not create it.
        std::filesystem::create_directories(out);
        const auto account = add_account("Desk");
        group = add_group(account, "Traders");
        other_group = add_group(account, "Other");
    }
    void TearDown() override {
        // Hooks outlive the test that set them and may refer to its local variables, so they are
        // removed here even when an ASSERT ended the test early.
        set_member_export_page_hook(nullptr);
        db::set_atomic_file_fault(nullptr);
        GroupCommands::TearDown();
    }

    Result<Json> export_members(Json request) {
        // The usual group is filled in only when the request names none, so a test can pass an
        // unknown id such as 999.
        if (!request.contains("groupId")) request["groupId"] = group;
        return call("export_telegram_group_members", Json{{"request", request}});
    }

    std::filesystem::path out = root_ / "out";
    std::int64_t group = 0;
    std::int64_t other_group = 0;
};

TEST_F(MemberExport, each_format_writes_the_five_values_and_only_csv_guards_formulas) {
    // The three names each try one rule: a formula sign at the start, the same sign behind a
    // space, and a quote with a comma. The usernames add NULL and a leading @.
    sql("INSERT INTO telegram_group_members (group_id, telegram_user_id, display_name, username, role, status) VALUES "
        "(" + std::to_string(group) + ", '11', '=SUM(A1)', 'sum_user', 'administrator', 'online'),"
        "(" + std::to_string(group) + ", '12', ' =kept', NULL, 'member', 'recently'),"
        "(" + std::to_string(group) + ", '13', 'Quote \"and, comma', '@odd', 'member', 'offline')");

    auto csv = export_members({{"path", (out / "members.csv").string()}, {"format", "csv"}});
    ASSERT_TRUE(csv) << csv.error();
    EXPECT_EQ(*csv, (Json{{"exported", 3}, {"path", (out / "members.csv").string()}}));
    // The guard is an apostrophe before a value whose first character is = or @. " =kept" starts
    // with a space and stays as it is. The name with a comma is quoted and its inner quotes are
    // doubled, and NULL becomes an empty field. Rows are ordered by name, so the space sorts
    // first.
    EXPECT_EQ(read_file(out / "members.csv"),
              "name,username,telegram_id,role,status\n"
              " =kept,,12,member,recently\n"
              "'=SUM(A1),sum_user,11,administrator,online\n"
              "\"Quote \"\"and, comma\",'@odd,13,member,offline\n");

    ASSERT_TRUE(export_members({{"path", (out / "members.json").string()}, {"format", "json"}}));
    const auto json = nlohmann::json::parse(read_file(out / "members.json"));
    ASSERT_EQ(json.size(), 3u);
    // The formula text is unchanged here, and the Telegram id is a string, not a number.
    EXPECT_EQ(json[1], (nlohmann::json{{"name", "=SUM(A1)"}, {"role", "administrator"}, {"status", "online"},
                                       {"telegram_id", "11"}, {"username", "sum_user"}}));
    EXPECT_EQ(json[0]["username"], nullptr);
    // Parsing hides layout, so the raw text is checked for the two-space indent and for role
    // following name.
    EXPECT_THAT(read_file(out / "members.json"), HasSubstr("\n  {\n    \"name\": \" =kept\",\n    \"role\""));

    ASSERT_TRUE(export_members({{"path", (out / "members.xlsx").string()}, {"format", "xlsx"}}));
    EXPECT_THAT(zip_entry(out / "members.xlsx", "xl/workbook.xml"), HasSubstr("name=\"Visible Members\""));
    // An XLSX package keeps shared cell texts in this part while the sheet refers to them by
    // index, so the values have to be looked for here.
    const auto strings = zip_entry(out / "members.xlsx", "xl/sharedStrings.xml");
    for (const char* text : {"<t>Name</t>", "<t>Username</t>", "<t>Telegram ID</t>", "<t>Role</t>", "<t>Status</t>",
                             "<t>=SUM(A1)</t>", "<t>@odd</t>", "<t>11</t>"}) {
        EXPECT_THAT(strings, HasSubstr(text));
    }
    EXPECT_THAT(strings, Not(HasSubstr("'=SUM")));
    // Values are text cells, never formulas or numbers.
    const auto sheet = zip_entry(out / "members.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_THAT(sheet, Not(HasSubstr("<f>")));
    // This also proves that the sheet was read: zip_entry answers "" for a missing part, and the
    // check for no formulas would pass on that.
    EXPECT_THAT(sheet, HasSubstr("<cols>"));

    EXPECT_EQ(audit_types().back(),
              "telegram_group_members_exported " + (Json{{"groupId", group}, {"count", 3}, {"format", "xlsx"}}).dump());
}

TEST_F(MemberExport, which_members_go_in) {
    std::vector<std::string> names;
    // The 450 members exceed the largest page of the member listing, 200, so one page could not
    // hold the full export.
    for (int i = 0; i < 450; ++i) names.push_back("Member " + std::to_string(1000 + i));
    add_members(group, names);
    add_members(group, {"Boss"}, 5000, "administrator");
    add_members(other_group, {"Stranger"}, 9000);
    const auto path = (out / "m.csv").string();
    const auto exported = [&](Json request) {
        request["path"] = path;
        request["format"] = "csv";
        auto answer = export_members(request);
        EXPECT_TRUE(answer) << answer.error();
        // A failed export counts as -1, which no expected number equals.
        return answer.value_or(Json{{"exported", -1}})["exported"].get<std::int64_t>();
    };
    // The 450 members and Boss; Stranger belongs to the other group.
    EXPECT_EQ(exported(Json::object()), 451);
    // Paging and the page fields of the query have no say in what is exported.
    EXPECT_EQ(exported(Json{{"query", {{"page", 3}, {"pageSize", 10}}}}), 451);
    EXPECT_EQ(exported(Json{{"query", {{"role", "administrator"}}}}), 1);
    // The array form puts the search text first. "member 100" matches Member 1000 to Member 1009
    // regardless of case, which makes 10.
    EXPECT_EQ(exported(Json{{"query", Json::array({"member 100"})}}), 10);

    // The selection is made of row ids, not Telegram user ids, so they are looked up in the table.
    const auto ids_of = [&](const std::string& where) {
        std::vector<std::int64_t> ids;
        auto connection = database().connect();
        auto statement = connection->prepare("SELECT id FROM telegram_group_members WHERE " + where + " ORDER BY id");
        while (statement->step().value_or(false)) ids.push_back(statement->int64(0));
        return ids;
    };
    auto selected = ids_of("display_name IN ('Member 1000', 'Boss', 'Stranger')");
    ASSERT_EQ(selected.size(), 3u);
    // The selection wins over the filter; a member of another group is left out.
    EXPECT_EQ(exported(Json{{"selectedIds", selected}, {"query", {{"role", "owner"}}}}), 2);
    // Two of the three selected rows remain. The role filter "owner" alone would have matched
    // nobody.
    EXPECT_EQ(read_file(path), "name,username,telegram_id,role,status\nBoss,,5000,administrator,recently\n"
                               "Member 1000,,100,member,recently\n");

    // An unknown group is no error: it exports zero members and still writes a valid file, with
    // the header alone in CSV and an empty array in JSON.
    EXPECT_EQ(export_members({{"groupId", 999}, {"path", path}, {"format", "csv"}})->at("exported"), 0);
    EXPECT_EQ(read_file(path), "name,username,telegram_id,role,status\n");
    ASSERT_TRUE(export_members({{"groupId", 999}, {"path", (out / "e.json").string()}, {"format", "json"}}));
    EXPECT_EQ(read_file(out / "e.json"), "[]");
    ASSERT_TRUE(export_members({{"groupId", 999}, {"path", (out / "e.xlsx").string()}, {"format", "xlsx"}}));
    EXPECT_THAT(zip_entry(out / "e.xlsx", "xl/sharedStrings.xml"), HasSubstr("<t>Telegram ID</t>"));
}

TEST_F(MemberExport, refused_paths_and_formats_write_nothing) {
    // With a member present, a request accepted by mistake would have something to write.
    add_members(group, {"One"});
    struct Case {
        std::string path;
        std::string format;
    };
    // The fill is 4097 less the folder and one separator. For a folder path of 30 characters that
    // is 4097 - 31 = 4066 letters, which gives 4097 in all.
    const std::string long_path = (out / std::string(4097 - (out.string().size() + 1), 'a')).string();
    ASSERT_EQ(long_path.size(), 4097u);
    // The format is matched exactly, so capitals and a leading space are refused. A blank path, a
    // bare name without a folder and a folder that does not exist fail with the same code as a bad
    // format.
    const Case cases[] = {
        {long_path, "csv"},
        {"", "csv"},
        {"   ", "csv"},
        {(out / "m.csv").string(), "CSV"},
        {(out / "m.csv").string(), " csv"},
        {(out / "m.pdf").string(), "pdf"},
        {(out / "missing" / "m.csv").string(), "csv"},
        {"bare-name.csv", "csv"},
    };
    for (const auto& c : cases) {
        // The path is cut to 80 characters so that the long one does not flood a failure message.
        EXPECT_EQ(export_members({{"path", c.path}, {"format", c.format}}).error(), "GROUP_EXPORT_PATH_INVALID")
            << c.path.substr(0, 80) << " " << c.format;
    }
    EXPECT_TRUE(entries(out).empty());
    EXPECT_TRUE(audit_types().empty());
}

TEST_F(MemberExport, a_target_that_is_not_a_regular_file_stays_as_it_was) {
    add_members(group, {"One"});
    const auto elsewhere = out / "elsewhere.txt";
    { std::ofstream(elsewhere) << "precious"; }
    ASSERT_EQ(::symlink(elsewhere.c_str(), (out / "link.csv").c_str()), 0);
    std::filesystem::create_directory(out / "folder.csv");
    for (const char* name : {"link.csv", "folder.csv"}) {
        // These paths pass the path check, as the folder exists, and are refused at the writing
        // stage, hence the other error code.
        EXPECT_EQ(export_members({{"path", (out / name).string()}, {"format", "csv"}}).error(), "GROUP_EXPORT_WRITE_FAILED");
    }
    // The text must survive because writing through the link would change a file the request never
    // named.
    EXPECT_EQ(read_file(elsewhere), "precious");
    // The link itself must remain too; replacing it by a rename would spare its target but lose
    // the link.
    EXPECT_TRUE(std::filesystem::is_symlink(out / "link.csv"));
    EXPECT_THAT(entries(out), ElementsAre("elsewhere.txt", "folder.csv", "link.csv"));
}

TEST_F(MemberExport, a_failed_write_leaves_the_earlier_file_and_no_temporary_file) {
    add_members(group, {"One", "Two"});
    const auto target = out / "members.csv";
    { std::ofstream(target) << "the earlier export\n"; }
    for (const char* format : {"csv", "json", "xlsx"}) {
        // The fault runs once the temporary file has content and before it takes the target's
        // place, so it stands for a disk that fills up late in the export.
        db::set_atomic_file_fault([](const std::filesystem::path& temporary) -> Status {
            EXPECT_GT(std::filesystem::file_size(temporary), 0u);
            return fail("No space left on device");
        });
        EXPECT_EQ(export_members({{"path", target.string()}, {"format", format}}).error(), "GROUP_EXPORT_WRITE_FAILED")
            << format;
        EXPECT_EQ(read_file(target), "the earlier export\n");
        EXPECT_THAT(entries(out), ElementsAre("members.csv"));
    }
    // Working files may also be placed outside the target folder, so the application's own
    // temporary folder is checked as well.
    EXPECT_TRUE(std::filesystem::is_empty(shell_.data_directory / "temp-files"));
    // An export is audited after it succeeds, so three failures leave no row.
    EXPECT_TRUE(audit_types().empty());

    db::set_atomic_file_fault(nullptr);
    // The same request succeeds once the fault is gone, so the failures left nothing behind that
    // blocks the target.
    ASSERT_TRUE(export_members({{"path", target.string()}, {"format", "csv"}}));
    EXPECT_EQ(read_file(target), "name,username,telegram_id,role,status\nOne,,100,member,recently\nTwo,,101,member,recently\n");
    EXPECT_THAT(entries(out), ElementsAre("members.csv"));
}

TEST_F(MemberExport, a_member_sync_between_pages_does_not_mix_the_lists) {
    std::vector<std::string> old_names;
    for (int i = 0; i < 450; ++i) old_names.push_back("Old " + std::to_string(1000 + i));
    add_members(group, old_names);
    std::vector<SyncedGroupMember> fresh;
    // Both the user ids and the name prefix differ from the old list, and so does the length, so
    // any mixture would show.
    for (int i = 0; i < 300; ++i) fresh.push_back({std::to_string(20000 + i), "New " + std::to_string(1000 + i), std::nullopt,
                                                   "member", "online"});
    int replaced = 0;
    // The hook runs inside the export. Replacing the list at page 1 commits a new one while later
    // pages are still to be read, so the export has to keep reading the state it began with.
    set_member_export_page_hook([&](std::uint32_t page) {
        if (page != 1) return;
        auto stored = replace_group_members(database(), group, fresh);
        EXPECT_TRUE(stored) << stored.error();
        ++replaced;
    });
    const auto path = out / "m.json";
    auto answer = export_members({{"path", path.string()}, {"format", "json"}});
    ASSERT_TRUE(answer) << answer.error();
    // Without this count the test would also pass if the hook had never run.
    EXPECT_EQ(replaced, 1);
    const auto json = nlohmann::json::parse(read_file(path));
    EXPECT_EQ((*answer)["exported"], 450);
    ASSERT_EQ(json.size(), 450u);
    // Had each page been read afresh, the names after the first page would begin with "New ".
    for (const auto& member : json) EXPECT_EQ(member["name"].get<std::string>().substr(0, 4), "Old ");

    // The next export sees the new list whole.
    set_member_export_page_hook(nullptr);
    answer = export_members({{"path", path.string()}, {"format", "json"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["exported"], 300);
}

}  // namespace
}  // namespace qp::groups::test
