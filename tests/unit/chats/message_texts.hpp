// Texts the message tests build: TDLib's formattedText without entities, and long runs of one piece.
#pragma once

#include <cstddef>
#include <string>

#include "common/json.hpp"

namespace qp::chats::test {

inline Json formatted(const std::string& text) {
    return Json{{"@type", "formattedText"}, {"text", text}, {"entities", Json::array()}};
}

inline std::string repeated(const std::string& unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

}  // namespace qp::chats::test
