// The cells of an XLS workbook's first worksheet that libfreexl flattens into integers: booleans and
// error values, stored or left by a formula. libfreexl reports TRUE, #N/A and the number 1 alike, while a
// spreadsheet shows "TRUE", "#N/A" and "1"; so the worksheet's records are walked once more for just
// these two kinds. Everything else still comes from libfreexl. The file is untrusted: every offset is
// bounds-checked and every sector chain is cut at the number of sectors the file can hold.
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/child_internal.hpp"

namespace qp::workbook::detail {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::size_t kHeaderBytes = 512;
constexpr std::size_t kDirectoryEntryBytes = 128;
constexpr std::size_t kHeaderFatSlots = 109;

// BIFF record types.
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kEndOfFile = 0x000A;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kBeginOfFile = 0x0809;
constexpr std::uint16_t kBoolErr = 0x0205;

std::uint16_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}
std::uint32_t u32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(u16(bytes, at)) | static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16;
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[1 << 16];
    off_t offset = 0;
    while (true) {
        const auto got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return bytes;
}

// A compound file (the container of an XLS workbook), enough of it to read one stream.
class CompoundFile {
public:
    explicit CompoundFile(std::string bytes) : bytes_(std::move(bytes)) {}

    bool open() {
        static constexpr unsigned char kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (bytes_.size() < kHeaderBytes || std::memcmp(bytes_.data(), kSignature, sizeof kSignature) != 0) return false;
        const auto shift = u16(bytes_, 0x1E);
        const auto mini_shift = u16(bytes_, 0x20);
        if ((shift != 9 && shift != 12) || mini_shift != 6) return false;
        sector_size_ = std::size_t{1} << shift;
        mini_sector_size_ = std::size_t{1} << mini_shift;
        sector_count_ = (bytes_.size() - kHeaderBytes + sector_size_ - 1) / sector_size_;
        mini_cutoff_ = u32(bytes_, 0x38);

        // The sectors of the allocation table: 109 named in the header, the rest in a chain of their own.
        std::vector<std::uint32_t> fat_sectors;
        for (std::size_t i = 0; i < kHeaderFatSlots; ++i) fat_sectors.push_back(u32(bytes_, 0x4C + 4 * i));
        auto difat = u32(bytes_, 0x44);
        for (std::size_t hops = 0; difat < sector_count_ && hops <= sector_count_; ++hops) {
            const auto sector = sector_view(difat);
            const auto slots = sector_size_ / 4 - 1;
            for (std::size_t i = 0; i < slots; ++i) fat_sectors.push_back(u32(sector, 4 * i));
            difat = u32(sector, 4 * slots);
        }
        for (const auto sector : fat_sectors) {
            if (sector >= sector_count_) continue;
            const auto view = sector_view(sector);
            for (std::size_t i = 0; i + 4 <= view.size(); i += 4) fat_.push_back(u32(view, i));
        }

        directory_ = chain(u32(bytes_, 0x30), fat_, sector_size_, std::string_view(bytes_).substr(kHeaderBytes));
        if (directory_.size() < kDirectoryEntryBytes) return false;
        // The root entry holds the mini stream; its allocation table has its own chain.
        mini_stream_ = chain(u32(directory_, 0x74), fat_, sector_size_, std::string_view(bytes_).substr(kHeaderBytes));
        const auto mini_fat_bytes = chain(u32(bytes_, 0x3C), fat_, sector_size_, std::string_view(bytes_).substr(kHeaderBytes));
        for (std::size_t i = 0; i + 4 <= mini_fat_bytes.size(); i += 4) mini_fat_.push_back(u32(mini_fat_bytes, i));
        return true;
    }

    // The named stream's bytes (its name in ASCII); empty when there is none.
    std::string stream(std::string_view name) const {
        for (std::size_t at = 0; at + kDirectoryEntryBytes <= directory_.size(); at += kDirectoryEntryBytes) {
            const auto entry = std::string_view(directory_).substr(at, kDirectoryEntryBytes);
            if (entry[0x42] != 2) continue;  // not a stream
            const auto name_bytes = u16(entry, 0x40);
            if (name_bytes != (name.size() + 1) * 2) continue;
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i) same = u16(entry, 2 * i) == static_cast<unsigned char>(name[i]);
            if (!same) continue;
            const auto start = u32(entry, 0x74);
            const auto size = u32(entry, 0x78);
            auto bytes = size < mini_cutoff_ ? chain(start, mini_fat_, mini_sector_size_, mini_stream_)
                                             : chain(start, fat_, sector_size_, std::string_view(bytes_).substr(kHeaderBytes));
            if (bytes.size() > size) bytes.resize(size);
            return bytes;
        }
        return {};
    }

private:
    std::string_view sector_view(std::uint32_t sector) const {
        const auto at = kHeaderBytes + static_cast<std::size_t>(sector) * sector_size_;
        if (at >= bytes_.size()) return {};
        auto view = std::string_view(bytes_).substr(at, sector_size_);
        return view.size() == sector_size_ ? view : std::string_view();
    }

    // The sectors of a chain joined; a chain that leaves the table or loops is cut where it does.
    static std::string chain(std::uint32_t first, const std::vector<std::uint32_t>& table, std::size_t size,
                             std::string_view area) {
        std::string out;
        auto sector = first;
        for (std::size_t hops = 0; sector != kEndOfChain && sector != kFreeSector && hops < table.size(); ++hops) {
            const auto at = static_cast<std::size_t>(sector) * size;
            if (sector >= table.size() || at + size > area.size()) break;
            out.append(area.substr(at, size));
            sector = table[sector];
        }
        return out;
    }

    std::string bytes_;
    std::size_t sector_size_ = 512;
    std::size_t mini_sector_size_ = 64;
    std::size_t sector_count_ = 0;
    std::uint32_t mini_cutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> mini_fat_;
    std::string directory_;
    std::string mini_stream_;
};

const char* error_text(unsigned char code) {
    switch (code) {
        case 0x00: return "#NULL!";
        case 0x07: return "#DIV/0!";
        case 0x0F: return "#VALUE!";
        case 0x17: return "#REF!";
        case 0x1D: return "#NAME?";
        case 0x24: return "#NUM!";
        case 0x2A: return "#N/A";
        default: return nullptr;
    }
}

// The text of a boolean or error, by kind (0 boolean, 1 error) and value.
const char* flag_text(unsigned char is_error, unsigned char value) {
    if (is_error != 0) return error_text(value);
    return value != 0 ? "true" : "false";
}

}  // namespace

XlsFlaggedCells xls_flagged_cells(int fd) {
    XlsFlaggedCells cells;
    CompoundFile file(read_all(fd));
    if (!file.open()) return cells;
    auto book = file.stream("Workbook");
    if (book.empty()) book = file.stream("Book");
    const std::string_view stream(book);

    // The first worksheet's substream starts where the globals' first sheet record says.
    std::size_t at = 0;
    std::optional<std::size_t> sheet;
    while (at + 4 <= stream.size()) {
        const auto type = u16(stream, at);
        const auto length = u16(stream, at + 2);
        const auto body = at + 4;
        if (body + length > stream.size()) break;
        if (type == kBoundSheet && length >= 6 && stream[body + 5] == 0) {
            sheet = u32(stream, body);
            break;
        }
        if (type == kEndOfFile) break;
        at = body + length;
    }
    if (!sheet) return cells;

    // Charts embedded in the sheet bring their own begin and end records.
    at = *sheet;
    int depth = 0;
    while (at + 4 <= stream.size()) {
        const auto type = u16(stream, at);
        const auto length = u16(stream, at + 2);
        const auto body = at + 4;
        if (body + length > stream.size()) break;
        if (type == kBeginOfFile) ++depth;
        if (type == kEndOfFile && --depth <= 0) break;
        const char* text = nullptr;
        if (type == kBoolErr && length >= 8) {
            text = flag_text(static_cast<unsigned char>(stream[body + 7]), static_cast<unsigned char>(stream[body + 6]));
        } else if (type == kFormula && length >= 14 && static_cast<unsigned char>(stream[body + 12]) == 0xFF &&
                   static_cast<unsigned char>(stream[body + 13]) == 0xFF) {
            // A result that is not a number: byte 0 names its kind (1 boolean, 2 error), byte 2 its value.
            const auto kind = static_cast<unsigned char>(stream[body + 6]);
            if (kind == 1 || kind == 2) text = flag_text(kind == 2, static_cast<unsigned char>(stream[body + 8]));
        }
        if (text != nullptr) cells[{u16(stream, body), u16(stream, body + 2)}] = text;
        at = body + length;
    }
    return cells;
}

}  // namespace qp::workbook::detail
