// Finding the entries whose value another entry also has, with the real fingerprint and with one under
// which every value collides, so that only the comparison of texts can tell values apart.
#include "contacts/shared_values.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qp::contacts {
namespace {

struct Case {
    const char* name;
    std::vector<std::optional<std::string>> values;  // by position; none for an entry without a value
    std::vector<bool> shared;
};

std::vector<bool> shared_flags(const std::vector<std::optional<std::string>>& values,
                               const SharedValues::Fingerprint& fingerprint) {
    SharedValues found(values.size(), fingerprint);
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        if (values[i]) found.add(i, *values[i]);
    }
    if (found.needs_second_sight()) {
        for (std::uint32_t i = 0; i < values.size(); ++i) {
            if (values[i]) found.confirm(i, *values[i]);
        }
    }
    std::vector<bool> flags;
    for (std::uint32_t i = 0; i < values.size(); ++i) flags.push_back(values[i] && found.shared(i));
    return flags;
}

TEST(SharedValues, only_equal_texts_are_shared_whatever_the_fingerprints_say) {
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"all different", {"a", "b", "c"}, {false, false, false}},
        {"a pair apart", {"a", "b", "a"}, {true, false, true}},
        {"absent values never pair", {std::nullopt, "x", std::nullopt}, {false, false, false}},
        {"empty texts are values", {"", "", "z"}, {true, true, false}},
        {"three of one, two of another", {"p", "q", "p", "r", "q", "p"}, {true, true, true, false, true, true}},
        {"case is the caller's concern", {"Ann", "ann"}, {false, false}},
    };
    const SharedValues::Fingerprint real;
    const SharedValues::Fingerprint colliding = [](std::string_view) { return std::uint64_t{42}; };
    for (const auto& c : cases) {
        EXPECT_EQ(shared_flags(c.values, real), c.shared) << c.name;
        EXPECT_EQ(shared_flags(c.values, colliding), c.shared) << c.name << ", every fingerprint equal";
    }
}

}  // namespace
}  // namespace qp::contacts
