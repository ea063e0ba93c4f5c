/*
 * Finds entries whose value occurs more than once. add records one key per value,
 * needs_second_sight sorts the keys and turns each run of equal fingerprints into a group of
 * candidates, confirm counts equal texts inside those groups, and shared looks the result up. All
 * stages work on the same members, so the calls must come in that order, with ascending positions.
 */
#include "contacts/shared_values.hpp"

#include <algorithm>

namespace qp::contacts {

SharedValues::SharedValues(std::size_t expected, Fingerprint fingerprint) : fingerprint_(std::move(fingerprint)) {
    if (!fingerprint_) fingerprint_ = [](std::string_view text) { return std::hash<std::string_view>{}(text); };
    keys_.reserve(expected);
}

void SharedValues::add(std::uint32_t position, std::string_view value) {
    const auto print = fingerprint_(value);
    // Splitting the print into two 32-bit halves keeps Key at twelve bytes; a 64-bit member would
    // be padded to sixteen.
    keys_.push_back({static_cast<std::uint32_t>(print >> 32), static_cast<std::uint32_t>(print), position});
}

bool SharedValues::needs_second_sight() {
    const auto same_print = [](const Key& a, const Key& b) { return a.high == b.high && a.low == b.low; };
    std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    });
    for (std::size_t start = 0; start < keys_.size();) {
        std::size_t end = start + 1;
        while (end < keys_.size() && same_print(keys_[start], keys_[end])) ++end;
        if (end - start > 1) {
            const auto group = static_cast<std::uint32_t>(groups_.size());
            groups_.emplace_back();
            for (std::size_t i = start; i < end; ++i) candidates_.push_back({keys_[i].position, group, 0});
        }
        start = end;
    }
    keys_.clear();
    keys_.shrink_to_fit();
    // Groups were collected in fingerprint order, but confirm walks the candidates with one cursor
    // and shared searches them by halves, so both need ascending positions.
    std::sort(candidates_.begin(), candidates_.end(),
              [](const Candidate& a, const Candidate& b) { return a.position < b.position; });
    return !candidates_.empty();
}

void SharedValues::confirm(std::uint32_t position, std::string_view value) {
    // Entries that are not candidates pass without moving the cursor. With "a", "b", "a" at 0, 1
    // and 2, only 0 and 2 are candidates, and their text ends with a count of 2.
    if (next_ >= candidates_.size() || candidates_[next_].position != position) return;
    auto& candidate = candidates_[next_++];
    auto& texts = groups_[candidate.group];
    // Nearly every group holds one text: the fingerprints of different values rarely meet.
    auto it = std::find_if(texts.begin(), texts.end(), [&](const Text& text) { return text.value == value; });
    if (it == texts.end()) it = texts.insert(texts.end(), Text{std::string(value), 0});
    ++it->count;
    candidate.text = static_cast<std::uint32_t>(it - texts.begin());
}

bool SharedValues::shared(std::uint32_t position) const {
    const auto it = std::lower_bound(candidates_.begin(), candidates_.end(), position,
                                     [](const Candidate& c, std::uint32_t p) { return c.position < p; });
    if (it == candidates_.end() || it->position != position) return false;
    // A candidate the second sight never met has no text to compare.
    const auto& texts = groups_[it->group];
    return it->text < texts.size() && texts[it->text].count > 1;
}

}  // namespace qp::contacts
