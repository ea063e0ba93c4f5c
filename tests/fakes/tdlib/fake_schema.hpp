// The request shapes the TDLib double accepts. Stricter than TDLib: an unknown field, a value of the
// wrong JSON type or an object of the wrong class is refused, so a malformed request fails in tests.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace fake_tdlib {

// Nothing when the request is acceptable, else the text of TDLib's 400 error.
std::optional<std::string> check_request(const nlohmann::json& request);

}  // namespace fake_tdlib
