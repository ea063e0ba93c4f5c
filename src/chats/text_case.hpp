// Letter case as the chat workspace compares it.
#pragma once

#include <string>
#include <string_view>

namespace qp::chats {

// Unicode's full lower-case mapping, the same for every locale: "İ" becomes two characters and the
// Kelvin sign becomes an ASCII "k", as the page's own lower-casing does.
std::string full_lower_case(std::string_view text);

}  // namespace qp::chats
