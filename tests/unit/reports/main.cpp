// The test executable doubles as the workbook decoding child, as the application does, so the reports'
// workbooks are read back by the very reader that reads the operator's imports.
#include <gtest/gtest.h>

#include <string_view>

#include "workbook/workbook.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == qp::workbook::kChildArgument) return qp::workbook::run_child(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
