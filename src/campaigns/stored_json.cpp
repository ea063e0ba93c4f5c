/*
 * Parses JSON text with nlohmann/json while a callback tracks the keys of the objects still open,
 * so a repeated key is noticed.
 */
#include "campaigns/stored_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace qp::campaigns {

std::optional<Json> parse_stored_json(std::string_view text) {
    // One key set per open object, innermost last: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Json::parse_event_t::object_end: open_objects.pop_back(); break;
            case Json::parse_event_t::key:
                if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
                break;
            default: break;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error shows up as a discarded value.
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

}  // namespace qp::campaigns
