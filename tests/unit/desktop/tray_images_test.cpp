/*
 * Checks the tray images pixel by pixel against exact RGBA values, so a one-pixel shift or a
 * blended edge shows up as a failure. Small helpers read one pixel, tally the colours and outline
 * the white mark; the tests apply them to the drawn base disc or an empty canvas, mostly after
 * paint_sending_image has added its badge. The last tests cover images too small or too short for
 * a badge, and tie the embedded icon bytes to the files in the source tree.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "platform/app_icon.hpp"
#include "desktop/tray_images.hpp"
#include "platform/png_image.hpp"

namespace qp::desktop {
namespace {

using platform::Image;

// A pixel counts as a colour only if all four bytes match, so zero in `other` means no blended or
// half-transparent pixels.
struct Counts {
    int blue = 0, green = 0, white = 0, transparent = 0, other = 0;
};

std::array<std::uint8_t, 4> pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
    // Rows lie one after another, four bytes a pixel: (16, 16) in a 32-wide image starts at byte
    // (16 * 32 + 16) * 4 = 2112. Nothing checks the bounds, so the caller must keep x and y inside
    // the image and its buffer.
    const std::size_t offset = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.rgba[offset], image.rgba[offset + 1], image.rgba[offset + 2], image.rgba[offset + 3]};
}

Counts count(const Image& image) {
    Counts counts;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto p = pixel(image, x, y);
            if (p == std::array<std::uint8_t, 4>{37, 147, 214, 255}) ++counts.blue;
            else if (p == std::array<std::uint8_t, 4>{34, 197, 94, 255}) ++counts.green;
            else if (p == std::array<std::uint8_t, 4>{255, 255, 255, 255}) ++counts.white;
            else if (p == std::array<std::uint8_t, 4>{0, 0, 0, 0}) ++counts.transparent;
            else ++counts.other;
        }
    }
    return counts;
}

// Column -> (first white row, last white row).
std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> white_columns(const Image& image) {
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> columns;
    for (std::uint32_t x = 0; x < image.width; ++x) {
        for (std::uint32_t y = 0; y < image.height; ++y) {
            if (pixel(image, x, y) != std::array<std::uint8_t, 4>{255, 255, 255, 255}) continue;
            auto [it, inserted] = columns.try_emplace(x, y, y);
            // Rows are visited downwards, so the first white pixel sets both ends and later ones
            // move only the lower end. White rows 21 to 25 give (21, 25); a gap between them would
            // not show.
            if (!inserted) it->second.second = y;
        }
    }
    return columns;
}

// Every byte is zero, so whatever is visible after painting comes from the badge.
Image transparent(std::uint32_t width, std::uint32_t height) {
    return Image{std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0), width, height};
}

TEST(TrayImages, generated_base_image_is_a_disc_of_609_blue_pixels) {
    const Image base = generated_base_image();
    ASSERT_EQ(base.width, 32u);
    ASSERT_EQ(base.height, 32u);
    ASSERT_EQ(base.rgba.size(), 32u * 32u * 4u);
    const Counts counts = count(base);
    EXPECT_EQ(counts.blue, 609);
    EXPECT_EQ(counts.transparent, 32 * 32 - 609);
    EXPECT_EQ(counts.other, 0);
    // The disc stays off the border rows and columns.
    for (std::uint32_t i = 0; i < 32; ++i) {
        for (std::uint32_t edge : {0u, 1u, 2u, 30u, 31u}) {
            EXPECT_EQ(pixel(base, i, edge)[3], 0) << i << "," << edge;
            EXPECT_EQ(pixel(base, edge, i)[3], 0) << edge << "," << i;
        }
    }
    EXPECT_EQ(pixel(base, 16, 16)[3], 255);
    EXPECT_EQ(pixel(base, 16, 3)[3], 255);   // 13 from the centre
    EXPECT_EQ(pixel(base, 26, 26)[3], 0);    // 10^2 + 10^2 = 200 > 195
}

TEST(TrayImages, sending_image_of_generated_base_matches_pixel_for_pixel) {
    const Image sending = paint_sending_image(generated_base_image());
    ASSERT_EQ(sending.width, 32u);
    ASSERT_EQ(sending.height, 32u);
    const Counts counts = count(sending);
    // The badge covers 156 + 41 = 197 pixels: 609 - 457 = 152 that were blue and 415 - 370 = 45
    // that were transparent.
    EXPECT_EQ(counts.blue, 457);
    EXPECT_EQ(counts.green, 156);
    EXPECT_EQ(counts.white, 41);
    EXPECT_EQ(counts.transparent, 370);
    EXPECT_EQ(counts.other, 0);

    // The mark: a triangle pointing left, centred on row 23, over columns 19 to 27.
    const std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> expected{
        {19, {23, 23}}, {20, {23, 23}}, {21, {22, 24}}, {22, {22, 24}}, {23, {21, 25}},
        {24, {21, 25}}, {25, {20, 26}}, {26, {20, 26}}, {27, {19, 27}},
    };
    EXPECT_EQ(white_columns(sending), expected);
    // The badge centre is (23, 23) with radius 8: (31, 23) is inside, (23, 31) too; (31, 31) is not.
    EXPECT_EQ(pixel(sending, 31, 23), (std::array<std::uint8_t, 4>{34, 197, 94, 255}));
    EXPECT_EQ(pixel(sending, 23, 31), (std::array<std::uint8_t, 4>{34, 197, 94, 255}));
    EXPECT_EQ(pixel(sending, 31, 31)[3], 0);
}

TEST(TrayImages, sixteen_pixel_icon_gets_radius_four_badge_and_mark_over_columns_9_to_13) {
    // With r = 4 the centre is 15 - 4 = 11 on both axes. Columns 7 and 15 are exactly 4 away and
    // belong to the badge; column 6, at 5, does not.
    const Image sending = paint_sending_image(transparent(16, 16));
    const std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> expected{
        {9, {11, 11}}, {10, {11, 11}}, {11, {10, 12}}, {12, {10, 12}}, {13, {9, 13}},
    };
    EXPECT_EQ(white_columns(sending), expected);
    const std::array<std::uint8_t, 4> green{34, 197, 94, 255};
    EXPECT_EQ(pixel(sending, 15, 11), green);
    EXPECT_EQ(pixel(sending, 7, 11), green);
    EXPECT_EQ(pixel(sending, 11, 15), green);
    EXPECT_EQ(pixel(sending, 11, 7), green);
    EXPECT_EQ(pixel(sending, 6, 11)[3], 0);
    EXPECT_EQ(pixel(sending, 15, 15)[3], 0);
}

TEST(TrayImages, badge_uses_the_shorter_side_and_sits_at_the_right_end_of_a_wide_icon) {
    const Image sending = paint_sending_image(transparent(200, 16));
    const auto columns = white_columns(sending);
    // An empty map has no first or last entry to read, so the test stops here if no mark was
    // drawn.
    ASSERT_FALSE(columns.empty());
    // min(200, 16) gives D = 8, r = 4; the centre is (195, 11).
    EXPECT_EQ(columns.begin()->first, 193u);
    EXPECT_EQ(columns.rbegin()->first, 197u);
    EXPECT_EQ(pixel(sending, 199, 11), (std::array<std::uint8_t, 4>{34, 197, 94, 255}));
    EXPECT_EQ(pixel(sending, 190, 11)[3], 0);
}

TEST(TrayImages, undersized_or_degenerate_images_never_fail_or_grow) {
    struct Case {
        const char* name;
        Image base;
    };
    Image short_buffer = transparent(32, 32);
    // In a full image the badge would start at (23, 15), byte (15 * 32 + 23) * 4 = 2012, far
    // beyond these 100 bytes.
    short_buffer.rgba.resize(100);  // claims 32 x 32 but holds 25 pixels
    const std::vector<Case> cases{
        {"tiny 4x4", transparent(4, 4)},
        {"one pixel", transparent(1, 1)},
        {"zero width", Image{{}, 0, 16}},
        {"zero size", Image{{}, 0, 0}},
        {"short buffer", short_buffer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image sending = paint_sending_image(c.base);
        // Only sizes are compared, because pixel() cannot read a zero-sized or short image.
        EXPECT_EQ(sending.width, c.base.width);
        EXPECT_EQ(sending.height, c.base.height);
        EXPECT_EQ(sending.rgba.size(), c.base.rgba.size());
    }
    // A 4 x 4 icon puts the badge centre at (0, 0): the corner pixel is painted, nothing outside.
    const Image tiny = paint_sending_image(transparent(4, 4));
    EXPECT_EQ(pixel(tiny, 0, 0)[3], 255);
}

TEST(TrayImages, embedded_icon_matches_assets_and_becomes_the_base_image) {
    for (auto [file, bytes] : {std::pair{"icon-32.png", platform::app_icon_png_32()}, std::pair{"icon-128.png", platform::app_icon_png_128()}}) {
        std::ifstream in(std::string(QP_SOURCE_DIR) + "/assets/" + file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<std::uint8_t> on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(on_disk, std::vector<std::uint8_t>(bytes.begin(), bytes.end())) << file;
    }
    const Image base = default_base_image();
    EXPECT_EQ(base.width, 32u);
    EXPECT_EQ(base.height, 32u);
    auto decoded = platform::decode_png(platform::app_icon_png_32());
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(base.rgba, decoded->rgba);
    // Without this check, a default image that was merely the drawn disc would be harder to tell
    // from the decoded icon.
    EXPECT_NE(base.rgba, generated_base_image().rgba);
}

}  // namespace
}  // namespace qp::desktop
