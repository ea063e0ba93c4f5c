/*
 * Checks number and UUID drawing against sources of increasing freedom. ScriptedRandom supplies
 * chosen bytes, so an exact result can be worked out by hand; SeededRandom supplies a repeatable
 * stream for range and sequence checks; the system source can only be checked for varying. All of
 * them go through the same Random interface, so uniform and uuid_v4 depend on nothing but the
 * bytes that fill hands out.
 */
#include "common/random.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <set>
#include <vector>

namespace qp {
namespace {

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// Hands out fixed bytes, repeating them: pins exactly what is built from a draw.
class ScriptedRandom final : public Random {
public:
    // The list must not be empty, because fill takes the position modulo its size.
    explicit ScriptedRandom(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
    void fill(std::span<unsigned char> out) override {
        // The position carries over between calls, so a second draw goes on where the first
        // stopped. The redraw test needs this to reach its second word.
        for (auto& byte : out) byte = bytes_[next_++ % bytes_.size()];
    }

private:
    std::vector<unsigned char> bytes_;
    std::size_t next_ = 0;
};

TEST(Random, uniform_covers_the_whole_inclusive_range_and_nothing_outside) {
    struct Case {
        std::uint64_t low, high;
    };
    SeededRandom random(7);
    // Case{12, 10} gives the bounds in reverse and expects the same range as 10 to 12. The range
    // ending at kMax would show an overflow at the top.
    for (const Case& c : {Case{0, 0}, Case{5, 5}, Case{0, 1}, Case{10, 12}, Case{12, 10}, Case{kMax - 2, kMax},
                          Case{1000, 1099}}) {
        const auto low = std::min(c.low, c.high);
        const auto high = std::max(c.low, c.high);
        std::set<std::uint64_t> seen;
        // The widest range has 100 values, so 5000 draws leave practically no chance of missing
        // one, and the fixed seed makes each run alike.
        for (int i = 0; i < 5000; ++i) {
            const auto value = random.uniform(c.low, c.high);
            ASSERT_GE(value, low) << c.low << ".." << c.high;
            ASSERT_LE(value, high) << c.low << ".." << c.high;
            seen.insert(value);
        }
        EXPECT_EQ(seen.size(), high - low + 1) << c.low << ".." << c.high;
    }
    // The full 64-bit range is one draw as it is.
    ScriptedRandom scripted({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    // The first byte drawn becomes the most significant one.
    EXPECT_EQ(scripted.uniform(0, kMax), 0x0102030405060708u);
}

TEST(Random, draws_past_the_last_whole_multiple_are_redrawn) {
    // Three values over 2^64 words: the top word is the single one past the last multiple of three.
    ScriptedRandom scripted({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // redrawn
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05});
    // 2^64 is a multiple of three plus one, so the all-ones word is skipped; the next word is 5,
    // and 10 + 5 % 3 gives 12.
    EXPECT_EQ(scripted.uniform(10, 12), 10u + 5 % 3);
}

TEST(Random, a_seed_gives_the_same_sequence_every_time) {
    SeededRandom first(42), second(42), other(43);
    std::vector<std::uint64_t> a, b, c;
    for (int i = 0; i < 20; ++i) {
        a.push_back(first.uniform(0, 1'000'000));
        b.push_back(second.uniform(0, 1'000'000));
        c.push_back(other.uniform(0, 1'000'000));
    }
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Thirteen bytes are not a whole number of 64-bit words, so a partly used word is compared
    // too.
    std::array<unsigned char, 13> x{}, y{};
    first.fill(x);
    second.fill(y);
    EXPECT_EQ(x, y);
    SeededRandom one(1), again(1);
    EXPECT_EQ(uuid_v4(one), uuid_v4(again));
    // Pinned, so that a seeded test stays reproducible on every machine and build.
    EXPECT_EQ(SeededRandom(0).uniform(0, kMax), 0xe220a8397b1dcdafu);
}

TEST(Random, the_system_source_draws_from_the_kernel) {
    auto& random = *Random::system();
    EXPECT_EQ(&random, Random::system().get());
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 8; ++i) seen.insert(random.uniform(0, kMax));
    EXPECT_GT(seen.size(), 1u);
    EXPECT_NE(uuid_v4(random), uuid_v4(random));

    std::array<unsigned char, 64> bytes{};
    ASSERT_TRUE(os_entropy(bytes));
    EXPECT_NE(bytes, (std::array<unsigned char, 64>{}));
    EXPECT_TRUE(os_entropy({}));
}

TEST(Uuid, lower_case_8_4_4_4_12_with_version_4_and_the_rfc_variant) {
    struct Case {
        std::vector<unsigned char> bytes;
        const char* text;
    };
    // A single byte repeats to fill all sixteen. The version replaces the high half of the seventh
    // byte, turning 0x78 into 0x48, and the variant sets the top two bits of the ninth to 10,
    // turning 0x5c into 0x9c.
    const std::vector<Case> cases = {
        {{0x00}, "00000000-0000-4000-8000-000000000000"},
        {{0xff}, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
        {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
         "00010203-0405-4607-8809-0a0b0c0d0e0f"},
        {{0xab, 0xcd, 0xef, 0x12, 0x34, 0x56, 0x78, 0x9a, 0x5c, 0xde, 0xf0, 0x12, 0x34, 0x56, 0x78, 0x9a},
         "abcdef12-3456-489a-9cde-f0123456789a"},
    };
    for (const auto& c : cases) {
        ScriptedRandom random(c.bytes);
        EXPECT_EQ(uuid_v4(random), c.text);
    }
    SeededRandom seeded(99);
    for (int i = 0; i < 50; ++i) {
        EXPECT_THAT(uuid_v4(seeded),
                    ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    }
}

}  // namespace
}  // namespace qp
