// A tag the operator puts on contacts and on Telegram groups, as the page receives it.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "common/record.hpp"

namespace qp::contacts {

struct ContactTag {
    std::int64_t id = 0;
    std::string name;
    std::string color;

    static constexpr auto fields() {
        return std::make_tuple(field("id", &ContactTag::id), field("name", &ContactTag::name),
                               field("color", &ContactTag::color));
    }
};

}  // namespace qp::contacts
