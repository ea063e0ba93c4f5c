// The five file and whole-store commands through the real dispatcher and blocking pool: argument
// decoding, the answers' JSON and the progress events.
#include "commands/contact_file_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "unit/groups/command_fixture.hpp"

namespace qp::contacts {
namespace {

using ::testing::HasSubstr;

// Registers the file commands on the dispatcher that the base fixture provides, so a test sends a
// command by name with JSON arguments and checks the JSON that comes back. Input files are put
// under root_, and progress is read from the events recorded in events_.
class ContactFileCommands : public groups::test::GroupCommands {
protected:
    void SetUp() override {
        GroupCommands::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the next line would go on to use a dispatcher_ that may not have been set up.
        if (HasFatalFailure()) return;
        commands::register_contact_file_commands(*dispatcher_);
    }
    std::string write(const std::string& name, const std::string& bytes) const {
        const auto path = root_ / name;
        // Binary mode keeps each "\n" as one byte on every platform. The stream is a temporary, so
        // it is closed, and its bytes written out, before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    // Payloads keep the order in which the events were recorded, so back() on the result is the
    // last progress report.
    std::vector<Json> events_named(const std::string& name) const {
        std::vector<Json> payloads;
        for (const auto& e : events_.events()) {
            if (e.name == name) payloads.push_back(e.payload);
        }
        return payloads;
    }
};

TEST_F(ContactFileCommands, import_then_export_then_validate) {
    // Both rows carry the same phone number, so the second is a duplicate of a row in the same
    // file. With the "skip" strategy that gives 2 rows, 1 imported and 1 skipped.
    const auto path = write("two.csv", "Name,Phone\nAnn,+60123456789\nAnn again,+60123456789\n");
    const auto preview = call("preview_contact_import", {{"path", path}});
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ((*preview)["fileName"], "two.csv");
    EXPECT_EQ((*preview)["suggestedMappings"]["Phone"], "phone_number");

    const auto imported = call("import_contacts", {{"request",
                                                   {{"path", path},
                                                    {"mappings", {{"Name", "display_name"}, {"Phone", "phone_number"}}},
                                                    {"duplicateStrategy", "skip"}}}});
    ASSERT_TRUE(imported) << imported.error();
    // Comparing the dumped text pins the order of the fields as well as their values.
    EXPECT_EQ(imported->dump(), R"({"totalRows":2,"imported":1,"updated":0,"skipped":1,"failed":0})");
    EXPECT_EQ(events_named("contact-import-progress").back().dump(), R"({"processed":2,"total":2})");

    const auto target = (root_ / "out.csv").string();
    // Depends on the import above: the search "ann" finds the single stored contact, so both the
    // answer and the last progress event count 1.
    const auto exported = call("export_contacts", {{"request",
                                                   {{"path", target}, {"format", "csv"}, {"fields", {"phone_number"}},
                                                    {"selectedIds", nullptr}, {"query", {{"search", "ann"}}}}}});
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(exported->dump(), R"({"exported":1,"path":")" + target + R"("})");
    EXPECT_EQ(events_named("contact-export-progress").back().dump(), R"({"processed":1,"total":1})");

    const auto report = call("validate_contacts");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->dump(), R"({"checked":1,"valid":1,"invalid":0,"truncated":false,"items":[]})");
}

TEST_F(ContactFileCommands, requests_are_decoded_strictly) {
    const auto missing = call("import_contacts", {{"request", {{"path", "/x.csv"}, {"mappings", Json::object()}}}});
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), HasSubstr("missing field `duplicateStrategy`"));
    const auto not_object = call("export_contacts", {{"request", "csv"}});
    ASSERT_FALSE(not_object);
    EXPECT_THAT(not_object.error(), HasSubstr("struct ExportContactsRequest"));
    // The column is mapped to the number 3 instead of a field name. Only the refusal is checked
    // here, not its wording.
    const auto bad_mapping = call("import_contacts", {{"request",
                                                      {{"path", "/x.csv"}, {"mappings", {{"Name", 3}}},
                                                       {"duplicateStrategy", "skip"}}}});
    ASSERT_FALSE(bad_mapping);
    // The strategy still comes first once the request decodes.
    const auto strategy = call("import_contacts", {{"request",
                                                   {{"path", "/missing.csv"}, {"mappings", Json::object()},
                                                    {"duplicateStrategy", "Skip"}}}});
    // "Skip" is refused although "skip" is accepted above, so the case of the strategy matters.
    EXPECT_EQ(strategy.error(), "IMPORT_DUPLICATE_STRATEGY_INVALID");
}

TEST_F(ContactFileCommands, sync_of_an_unknown_account_answers_the_store_error) {
    // These arguments stand at the top level, not inside a "request" object as for import and
    // export.
    const auto answer = call("sync_telegram_contacts", {{"accountId", 42}, {"addNew", true}, {"updateExisting", true}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Telegram account was not found.");
}

}  // namespace
}  // namespace qp::contacts
