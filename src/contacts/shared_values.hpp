// Which entries of a long list share their value with another entry, found in little memory: a
// validation over a million contacts keeps twelve bytes per value instead of a hash table of texts.
// The values are seen twice, in the same order both times. The first sight keeps only a 64-bit
// fingerprint of each value; fingerprints met more than once mark candidates, and the second sight
// compares the candidates' texts, so two different values that happen to share a fingerprint are never
// taken for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qp::contacts {

class SharedValues {
public:
    using Fingerprint = std::function<std::uint64_t(std::string_view)>;

    // `expected` values are about to be added (a hint for the one allocation); the fingerprint is a hash
    // of the text unless a test gives another.
    explicit SharedValues(std::size_t expected = 0, Fingerprint fingerprint = {});

    // First sight: the value of the entry at `position`. Positions only grow; an entry without a value
    // is simply not added.
    void add(std::uint32_t position, std::string_view value);

    // Between the two sights: true when some fingerprint was met more than once, so the texts of those
    // entries must be compared.
    bool needs_second_sight();

    // Second sight, for every entry with a value, in the order of the first.
    void confirm(std::uint32_t position, std::string_view value);

    // After the last sight: whether the entry's value is also another entry's value.
    bool shared(std::uint32_t position) const;

private:
    struct Key {
        std::uint32_t high;
        std::uint32_t low;
        std::uint32_t position;
    };
    struct Candidate {
        std::uint32_t position;
        std::uint32_t group;  // the fingerprint it shares
        std::uint32_t text;   // its text's index within the group, once confirmed
    };
    struct Text {
        std::string value;
        std::uint32_t count = 0;
    };

    Fingerprint fingerprint_;
    std::vector<Key> keys_;
    std::vector<Candidate> candidates_;  // ascending positions
    std::vector<std::vector<Text>> groups_;
    std::size_t next_ = 0;  // the next candidate the second sight will meet
};

}  // namespace qp::contacts
