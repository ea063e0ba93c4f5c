// Writes small zip archives for workbook tests, entry by entry, including entries far larger than
// memory: their bytes are generated while libzip compresses them.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qp::test {

// The content is held in memory whole, which suits small parts; large ones go through
// GeneratedEntry.
struct ZipEntry {
    std::string name;
    std::string content;
};

// An entry of `size` bytes: `head`, then `filler` repeated, then `tail`.
struct GeneratedEntry {
    std::string name;
    std::string head;
    char filler = ' ';
    // Full length of the entry, head and tail included, so it must be at least the sum of their
    // sizes.
    std::uint64_t size = 0;
    std::string tail;
};

namespace detail {

// State behind one libzip source: its own copy of the entry and the position of the next byte to
// produce, which carries over from one read to the next.
struct Generator {
    GeneratedEntry entry;
    std::uint64_t offset = 0;
};

// Callback that libzip drives with one command at a time; state is the Generator given to
// zip_source_function, and the meaning of data and length depends on the command.
inline zip_int64_t generate(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* generator = static_cast<Generator*>(state);
    const auto& entry = generator->entry;
    switch (command) {
        // Rewinding here makes each pass over the source start from the first byte.
        case ZIP_SOURCE_OPEN: generator->offset = 0; return 0;
        case ZIP_SOURCE_READ: {
            auto* out = static_cast<char*>(data);
            zip_uint64_t written = 0;
            // Stops when the buffer is full or the entry ends. With size 10 and length 4,
            // successive reads return 4, 4, 2 and then 0, which libzip takes as the end of the
            // data.
            while (written < length && generator->offset < entry.size) {
                const auto at = generator->offset;
                // Offset at which the tail begins. With head "ab", tail "yz" and size 10 it is 8:
                // offsets 0 and 1 come from head, 2 to 7 are filler, and 8 gives tail[0].
                const auto filler_end = entry.size - entry.tail.size();
                char c;
                if (at < entry.head.size()) c = entry.head[at];
                else if (at < filler_end) c = entry.filler;
                else c = entry.tail[at - filler_end];
                out[written++] = c;
                ++generator->offset;
            }
            return static_cast<zip_int64_t>(written);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            // Marks size as the one field filled in; libzip ignores the fields not flagged as
            // valid.
            st->valid = ZIP_STAT_SIZE;
            st->size = entry.size;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return 2 * sizeof(int);
        // The source owns its Generator, so it is deleted here and must not be deleted by the code
        // that created it.
        case ZIP_SOURCE_FREE: delete generator; return 0;
        case ZIP_SOURCE_SUPPORTS:
            // The -1 ends the variadic list. Seeking is not offered, so the data can only be read
            // front to back.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return -1;
    }
}

}  // namespace detail

// Entries are only registered at first; their data is read and compressed in zip_close.
// ZIP_FL_OVERWRITE lets a later entry replace an earlier one of the same name, so a generated
// entry can stand in for a plain part.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                      const std::vector<GeneratedEntry>& generated = {}) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
    for (const auto& entry : entries) {
        // Allocated with malloc because libzip releases the buffer with free, as the final
        // argument 1 below asks. The extra byte keeps the request above zero for empty content and
        // is not part of the entry.
        auto* copy = static_cast<char*>(std::malloc(entry.content.size() + 1));
        std::memcpy(copy, entry.content.data(), entry.content.size());
        zip_source_t* source = zip_source_buffer(archive, copy, entry.content.size(), 1);
        if (zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            throw std::runtime_error("cannot add " + entry.name);
        }
    }
    for (const auto& entry : generated) {
        zip_source_t* source = zip_source_function(archive, &detail::generate, new detail::Generator{entry, 0});
        const auto index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_OVERWRITE);
        if (index < 0) throw std::runtime_error("cannot add " + entry.name);
        // Level 1 is the fastest deflate setting, which matters for huge entries; long runs of
        // filler still shrink well.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    }
    // The generate callback does its reading during this call, so a failure while producing or
    // compressing data surfaces here.
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + path.string());
}

// The parts of a minimal XLSX whose first sheet is the given worksheet XML; more parts may be added.
inline std::vector<ZipEntry> xlsx_parts(const std::string& sheet_xml, const std::string& shared_strings_xml = {}) {
    // Starts with a space so that it can follow an element name directly.
    const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
                           R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    std::string relations =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)";
    // An empty string leaves out both this relationship and the part added below; the two
    // conditions must stay the same, or one would exist without the other.
    if (!shared_strings_xml.empty()) {
        relations += R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
    }
    relations += "</Relationships>";
    std::vector<ZipEntry> parts = {
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
         R"(</Relationships>)"},
        {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook" + ns + R"(><sheets><sheet name="One" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels", relations},
        {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\"?><worksheet" + ns + "><sheetData>" + sheet_xml + "</sheetData></worksheet>"},
    };
    if (!shared_strings_xml.empty()) {
        parts.push_back({"xl/sharedStrings.xml", "<?xml version=\"1.0\"?><sst" + ns + ">" + shared_strings_xml + "</sst>"});
    }
    return parts;
}

// The parts of a minimal ODS whose content.xml body holds the given tables.
inline std::vector<ZipEntry> ods_parts(const std::string& tables_xml) {
    // The mimetype entry comes first because OpenDocument packages are recognised by it at the
    // start of the archive, and write_zip keeps the list's order. tables_xml may use only the
    // namespace prefixes declared here, unless it declares its own.
    return {
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
        {"content.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content)"
         R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
         R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
         R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
         R"( xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0")"
         R"( xmlns:dc="http://purl.org/dc/elements/1.1/")"
         R"(><office:body><office:spreadsheet>)" +
             tables_xml + "</office:spreadsheet></office:body></office:document-content>"},
    };
}

}  // namespace qp::test
