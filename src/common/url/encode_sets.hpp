// The percent-encode sets of the URL Standard and the byte-wise encoder and decoder, shared by the URL
// parser and its host parser. Input is UTF-8; every byte above 0x7E is encoded in every set, so encoding
// byte by byte gives the same text as encoding code point by code point.
#pragma once

#include <string>
#include <string_view>

namespace qp::url::detail {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, form };

bool in_set(unsigned char c, EncodeSet set);
void append_encoded(std::string& out, unsigned char c, EncodeSet set);
std::string encode(std::string_view text, EncodeSet set);
// "%XY" with two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace qp::url::detail
