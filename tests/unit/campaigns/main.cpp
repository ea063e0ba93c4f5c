// The test executable doubles as the workbook decoding child, exactly as the application does, so the
// username audience files read as workbooks start this very binary with the child argument.
#include <gtest/gtest.h>

#include <string_view>

#include "workbook/workbook.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == qp::workbook::kChildArgument) return qp::workbook::run_child(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
