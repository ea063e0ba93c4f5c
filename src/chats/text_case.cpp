/*
 * Lends the chat code the shared Unicode lower-casing under its own name.
 */
#include "chats/text_case.hpp"

#include "common/unicode_text.hpp"

namespace qp::chats {

std::string full_lower_case(std::string_view text) { return unicode_lower_case(text); }

}  // namespace qp::chats
