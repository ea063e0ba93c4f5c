// The one JSON type of the code base. Ordered, because several documents (catalogs, start-up data)
// keep their keys in a fixed order that the interface and stored files rely on.
#pragma once

#include <nlohmann/json.hpp>

namespace qp {
using Json = nlohmann::ordered_json;
}
