#include "common/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

namespace qp {

namespace {

class SystemRandom final : public Random {
public:
    void fill(std::span<unsigned char> out) override {
        // getrandom blocks only until the kernel's pool is first seeded and then cannot fail on Linux
        // 3.17 and later; a kernel without it leaves nothing safe to fall back on.
        if (auto filled = os_entropy(out); !filled) {
            std::fprintf(stderr, "QuillPoster cannot go on: no random source: %s\n", filled.error().c_str());
            std::abort();
        }
    }
};

// SplitMix64: tiny, fully specified and well spread, which is all a test sequence needs.
std::uint64_t next_splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t next_word(Random& random) {
    std::array<unsigned char, 8> bytes{};
    random.fill(bytes);
    std::uint64_t word = 0;
    for (unsigned char byte : bytes) word = (word << 8) | byte;
    return word;
}

}  // namespace

std::uint64_t Random::uniform(std::uint64_t low, std::uint64_t high) {
    if (low > high) std::swap(low, high);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t span = high - low;
    if (span == kMax) return next_word(*this);
    const std::uint64_t count = span + 1;
    // Words past the last whole multiple of count would favour the lowest results: they are drawn again.
    const std::uint64_t excess = (kMax % count + 1) % count;
    while (true) {
        const std::uint64_t word = next_word(*this);
        if (excess == 0 || word <= kMax - excess) return low + word % count;
    }
}

const std::shared_ptr<Random>& Random::system() {
    // Never destroyed, for the same reason as the real clock: threads may draw from it during exit.
    static const auto* random = new std::shared_ptr<Random>(std::make_shared<SystemRandom>());
    return *random;
}

void SeededRandom::fill(std::span<unsigned char> out) {
    std::lock_guard lock(mutex_);
    std::size_t i = 0;
    while (i < out.size()) {
        std::uint64_t word = next_splitmix(state_);
        for (int byte = 0; byte < 8 && i < out.size(); ++byte, ++i) {
            out[i] = static_cast<unsigned char>(word >> 56);
            word <<= 8;
        }
    }
}

Status os_entropy(std::span<unsigned char> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const auto got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(std::error_code(errno, std::generic_category()).message());
        }
        filled += static_cast<std::size_t>(got);
    }
    return ok();
}

std::string uuid_v4(Random& random) {
    std::array<unsigned char, 16> bytes{};
    random.fill(bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace qp
