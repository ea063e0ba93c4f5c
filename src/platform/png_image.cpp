#include "platform/png_image.hpp"

#include <png.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/shared_library.hpp"

namespace qp::platform {
namespace {

// libpng is opened at the first image instead of linked: a headless process, which draws no icon, then
// maps neither it nor zlib under it. The header gives the types only.
constexpr const char* kPngLibrary = "libpng16.so.16";

struct PngLibrary {
    decltype(&::png_image_begin_read_from_memory) begin_read_from_memory;
    decltype(&::png_image_finish_read) finish_read;
    decltype(&::png_image_free) free;
    decltype(&::png_image_write_to_memory) write_to_memory;
};

Result<const PngLibrary*> png() {
    // Never destroyed, like the library itself.
    static const auto* once = new LoadedLibrary<PngLibrary>(
        load_library<PngLibrary>(kPngLibrary, "the PNG library", [](SharedLibrary& library, PngLibrary& t) {
            library.resolve("png_image_begin_read_from_memory", t.begin_read_from_memory);
            library.resolve("png_image_finish_read", t.finish_read);
            library.resolve("png_image_free", t.free);
            library.resolve("png_image_write_to_memory", t.write_to_memory);
        }));
    if (!once->error.empty()) return fail(once->error);
    return &once->table;
}

std::string png_message(const png_image& image, const char* fallback) {
    return image.message[0] != '\0' ? std::string(image.message) : std::string(fallback);
}

}  // namespace

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
    const auto* lib = QP_TRY(png());
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!lib->begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        return fail(png_message(png, "unreadable image"));
    }
    // Every source (grey, palette, with or without alpha, 16-bit) is brought to 8-bit straight RGBA.
    png.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = png.width;
    image.height = png.height;
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!lib->finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        lib->free(&png);
        return fail(png_message(png, "unreadable image"));
    }
    return image;
}

Result<std::vector<std::uint8_t>> encode_png(const Image& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return fail("image buffer does not match its size");
    }
    const auto* lib = QP_TRY(png());
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    // The first call only measures; the second writes into a buffer of that size.
    png_alloc_size_t size = 0;
    if (!lib->write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) {
        return fail(png_message(png, "PNG encoding failed"));
    }
    std::vector<std::uint8_t> bytes(size);
    if (!lib->write_to_memory(&png, bytes.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
        return fail(png_message(png, "PNG encoding failed"));
    }
    bytes.resize(size);
    return bytes;
}

Status write_png(const Image& image, const std::filesystem::path& path) {
    auto bytes = QP_TRY(encode_png(image));
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return fail("cannot write " + temporary.string());
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) return fail(error.message());
    return ok();
}

}  // namespace qp::platform
