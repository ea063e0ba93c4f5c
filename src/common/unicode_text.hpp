// The few Unicode operations the application needs beyond UTF-8 itself: full lower-casing, UTF-16
// lengths, character classes and international domain names. They come from ICU's common library, which
// is opened at the first call instead of being linked: linked, it is mapped and relocated at the start of
// every process, though an idle one never lowers a search term or checks a host.
//
// Should the library be missing, each operation says so once in the diagnostic log and answers what it
// can without it (ASCII rules; a domain that needs the library is refused as invalid), never crashes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qp {

// Unicode's full lower-case mapping, the same for every locale: "ÉMILE" becomes "émile", "İ" becomes two
// characters and the Kelvin sign an ASCII "k". Bytes that are not UTF-8 become U+FFFD.
std::string unicode_lower_case(std::string_view text);

// The number of UTF-16 code units of the text (the unit of Telegram's entity offsets); bytes that are not
// UTF-8 count as the U+FFFD that replaces them.
std::int64_t utf16_length(std::string_view text);

// Unicode's Alphabetic property.
bool is_unicode_alphabetic(char32_t c);

// General category N: decimal digits (Nd), letter numbers (Nl) and other numbers (No).
bool is_unicode_number(char32_t c);

// A domain's ASCII form under UTS #46 processing with the settings the URL Standard uses
// (nontransitional, CheckBidi and CheckJoiners on; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength
// off). Fails when the name breaks one of those rules, or comes out empty.
Result<std::string> domain_name_to_ascii(std::string_view domain);

namespace detail {

// Opens the library under `soname` the way the operations above do and answers why it could not serve
// them, or an empty text when it could. The operations use the soname of the version the build compiled
// against.
std::string check_unicode_library(const char* soname);

}  // namespace detail

}  // namespace qp
