/*
 * Runs SELECTs of constants and checks how Columns reads their values by name and how read_rows
 * gathers them, down to the error texts. The fixture keeps one connection open for the whole test,
 * and prepare makes statements on it. A test that uses Columns directly must first step the
 * statement to a row; read_rows does the stepping itself.
 */
#include "db/columns.hpp"

#include <gtest/gtest.h>

#include "support/store_fixture.hpp"

namespace qp::db::testing {
namespace {

using qp::test::StoreTest;

class ColumnsByName : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        auto connection = db().connect();
        ASSERT_TRUE(connection) << connection.error();
        connection_.emplace(std::move(*connection));
    }
    Statement prepare(const std::string& sql) {
        // EXPECT is used because ASSERT cannot stand in a function that returns a value; on
        // failure an empty Statement goes back.
        auto statement = connection_->prepare(sql);
        EXPECT_TRUE(statement) << statement.error();
        return std::move(statement).value_or(Statement{});
    }
    std::optional<Connection> connection_;
};

TEST_F(ColumnsByName, a_value_is_found_by_name_wherever_the_query_puts_it) {
    auto statement = prepare("SELECT 'x' AS t, 7 AS n, NULL AS maybe, 0 AS flag, -2 AS other_flag");
    ASSERT_TRUE(statement.step().value_or(false));
    const Columns row(statement);
    EXPECT_EQ(row.int64("n").value(), 7);
    EXPECT_EQ(row.text("t").value(), "x");
    EXPECT_EQ(row.optional_text("maybe").value(), std::nullopt);
    EXPECT_EQ(row.optional_text("t").value(), "x");
    EXPECT_EQ(row.boolean("flag").value(), false);
    // A nonzero number reads as true, even a negative one such as -2.
    EXPECT_EQ(row.boolean("other_flag").value(), true);
}

TEST_F(ColumnsByName, a_value_of_another_storage_class_is_refused_with_its_position) {
    // Each column has a different storage class and nothing is converted: 1.5 is not cut to 1, nor
    // is NULL read as false. Positions count from 0.
    auto statement = prepare("SELECT 1 AS a, 'one' AS b, NULL AS c, 1.5 AS d, X'00' AS e");
    ASSERT_TRUE(statement.step().value_or(false));
    const Columns row(statement);
    EXPECT_EQ(row.text("a").error(), "Invalid column type Integer at index: 0, name: a");
    EXPECT_EQ(row.int64("b").error(), "Invalid column type Text at index: 1, name: b");
    EXPECT_EQ(row.boolean("c").error(), "Invalid column type Null at index: 2, name: c");
    EXPECT_EQ(row.text("c").error(), "Invalid column type Null at index: 2, name: c");
    EXPECT_EQ(row.int64("d").error(), "Invalid column type Real at index: 3, name: d");
    EXPECT_EQ(row.optional_text("e").error(), "Invalid column type Blob at index: 4, name: e");
    EXPECT_EQ(row.int64("missing").error(), "no column named missing");
}

TEST_F(ColumnsByName, reading_rows_names_the_stage_that_failed) {
    const auto decode = [](const Columns& row) -> Result<std::string> { return row.text("v"); };
    auto good = prepare("SELECT 'a' AS v UNION ALL SELECT 'b'");
    auto rows = read_rows<std::string>(good, "load: ", "decode: ", decode);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, (std::vector<std::string>{"a", "b"}));

    // The first row decodes well, but the failure of the second leaves the caller with an error
    // and no rows.
    auto bad_row = prepare("SELECT 'a' AS v UNION ALL SELECT 2");
    EXPECT_EQ(read_rows<std::string>(bad_row, "load: ", "decode: ", decode).error(),
              "decode: Invalid column type Integer at index: 0, name: v");

    // abs() of the smallest integer overflows while the statement runs: on the first row a load
    // failure, on a later row a decode failure.
    auto first_fails = prepare("SELECT abs(-9223372036854775807 - 1) AS v");
    EXPECT_EQ(read_rows<std::string>(first_fails, "load: ", "decode: ", decode).error(), "load: integer overflow");
    // UNION ALL hands out the row of its first half before the second half is evaluated, so the
    // overflow comes on the second step.
    auto later_fails = prepare("SELECT 'a' AS v UNION ALL SELECT abs(-9223372036854775807 - 1)");
    EXPECT_EQ(read_rows<std::string>(later_fails, "load: ", "decode: ", decode).error(), "decode: integer overflow");
}

}  // namespace
}  // namespace qp::db::testing
