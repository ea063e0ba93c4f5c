// The backend's side of the three message catalogs (English, Malay, Simplified Chinese). The catalogs
// are the page's own JSON files, embedded at build time, parsed once per process on first use and read
// without locks afterwards.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/database.hpp"

namespace qp::notifications {

using Catalog = std::unordered_map<std::string, std::string>;
// (name, value) pairs filling "{{name}}" placeholders.
using Parameters = std::vector<std::pair<std::string, std::string>>;

// The lazily loaded catalogs; a catalog whose text is not a flat object of strings is empty.
const Catalog& english();
const Catalog& malay();
const Catalog& chinese();

// The catalog of a language code: exactly settings::kMalay or settings::kChinese, anything else English.
const Catalog& catalog_for(std::string_view language);

// The text of key in the language saved in the settings (English when they cannot be read), falling
// back to English and then to the key itself, with the placeholders filled. Never fails.
std::string translate(const db::Database& database, std::string_view key, const Parameters& parameters);

// The same for a given language; what translate does after reading the settings.
std::string translate_in(std::string_view language, std::string_view key, const Parameters& parameters);

// Fills "{{name}}" placeholders in one pass over the text: a value is never scanned again, so a value
// that itself holds "{{...}}" is inserted as it is. A placeholder without a parameter stays.
std::string fill_placeholders(std::string_view text, const Parameters& parameters);

// Parses a catalog text; used for the embedded files and by tests.
Catalog parse_catalog(std::string_view text);

}  // namespace qp::notifications
