// The file writers behind the contact export, each fed batch by batch so that the whole address book is
// never held at once. Internal to the export.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "contacts/contact.hpp"

namespace qp::contacts::detail {

class ExportWriter {
public:
    virtual ~ExportWriter() = default;
    virtual Status add(const Contact& contact) = 0;
    // Completes the file; nothing may be added afterwards.
    virtual Status finish() = 0;
};

// Writers for the file at `path` (an empty file that exists). Every error is the library's or the
// system's own detail; the export answers "EXPORT_WRITE_FAILED" for all of them.
Result<std::unique_ptr<ExportWriter>> delimited_writer(const std::filesystem::path& path, char delimiter,
                                                       const std::vector<std::string>& fields);
Result<std::unique_ptr<ExportWriter>> json_writer(const std::filesystem::path& path,
                                                  const std::vector<std::string>& fields);
// Sheet "Contacts"; temporary files of the library go into scratch_directory.
Result<std::unique_ptr<ExportWriter>> xlsx_writer(const std::filesystem::path& path,
                                                  const std::filesystem::path& scratch_directory,
                                                  const std::vector<std::string>& fields);

}  // namespace qp::contacts::detail
