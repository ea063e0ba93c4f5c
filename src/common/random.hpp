// Randomness as the rest of the code base draws it: an injected source, the operating system's entropy
// in production and a seeded, reproducible sequence in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/result.hpp"

namespace qp {

class Random {
public:
    virtual ~Random() = default;

    virtual void fill(std::span<unsigned char> out) = 0;
    // Uniform over [low, high], both ends included. The bounds may come in either order.
    std::uint64_t uniform(std::uint64_t low, std::uint64_t high);

    // The operating system's entropy. Safe from any thread, and never destroyed, like Clock::real().
    static const std::shared_ptr<Random>& system();
};

// The same seed gives the same sequence on every machine and build. Safe from any thread.
class SeededRandom final : public Random {
public:
    explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
    void fill(std::span<unsigned char> out) override;

private:
    std::mutex mutex_;
    std::uint64_t state_;
};

// Reads the kernel's entropy into out; the error is the system's own text. For secrets (keys, tokens),
// which must never come from a seeded source whatever a caller injects.
Status os_entropy(std::span<unsigned char> out);

// A random UUID: the lower-case 8-4-4-4-12 text with version 4 and the RFC 4122 variant bits.
std::string uuid_v4(Random& random);

}  // namespace qp
