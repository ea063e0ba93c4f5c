// Reads the first sheet of an XLSX, XLS or ODS workbook, which is outside input.
#pragma once
