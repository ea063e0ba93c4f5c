/*
 * Turns embedded JSON texts into lookup tables and produces the message for a key in a chosen
 * language. A request picks the table, looks the key up there, then in English, and sends whatever
 * text results through the placeholder filler. The tables are not changed after parsing, so
 * lookups can hand out pointers into them.
 */
#include "notifications/catalog.hpp"

#include "catalog_data.hpp"
#include "common/json.hpp"
#include "settings/store.hpp"

namespace qp::notifications {

namespace {

// The view copies nothing and takes its length from the size, so the bytes need no terminating
// NUL.
std::string_view embedded(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

const std::string* lookup(const Catalog& catalog, std::string_view key) {
    auto it = catalog.find(std::string(key));
    return it == catalog.end() ? nullptr : &it->second;
}

}  // namespace

Catalog parse_catalog(std::string_view text) {
    Catalog catalog;
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so ends as an empty catalog.
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_object()) return {};
    for (const auto& [key, value] : parsed.items()) {
        // One value of another type drops the entries gathered so far too, so a catalog is never
        // half loaded.
        if (!value.is_string()) return {};
        catalog.emplace(key, value.get<std::string>());
    }
    return catalog;
}

// Function-local statics: the first caller parses, concurrent first callers wait for it.
const Catalog& english() {
    static const Catalog catalog = parse_catalog(embedded(generated::kCatalogEnUs, generated::kCatalogEnUsSize));
    return catalog;
}

const Catalog& malay() {
    static const Catalog catalog = parse_catalog(embedded(generated::kCatalogMsMy, generated::kCatalogMsMySize));
    return catalog;
}

const Catalog& chinese() {
    static const Catalog catalog = parse_catalog(embedded(generated::kCatalogZhCn, generated::kCatalogZhCnSize));
    return catalog;
}

const Catalog& catalog_for(std::string_view language) {
    if (language == settings::kMalay) return malay();
    if (language == settings::kChinese) return chinese();
    return english();
}

std::string fill_placeholders(std::string_view text, const Parameters& parameters) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "{{") == 0) {
            auto close = text.find("}}", i + 2);
            if (close != std::string_view::npos) {
                auto name = text.substr(i + 2, close - i - 2);
                const std::string* value = nullptr;
                for (const auto& [parameter, replacement] : parameters) {
                    // The first pair wins when a name is given twice.
                    if (parameter == name) {
                        value = &replacement;
                        break;
                    }
                }
                if (value != nullptr) {
                    out += *value;
                    // In "Hi {{name}}" the braces open at 3 and close at 9, so scanning resumes at
                    // 11, past the inserted value.
                    i = close + 2;
                    continue;
                }
            }
        }
        // An unmatched opening gives up one brace only, so a placeholder starting one character
        // later is still found: "{{{name}}" with name "Ann" becomes "{Ann".
        out += text[i];
        ++i;
    }
    return out;
}

std::string translate_in(std::string_view language, std::string_view key, const Parameters& parameters) {
    const std::string* text = lookup(catalog_for(language), key);
    // Only a missing key falls back; an entry with an empty text is used as it is.
    if (text == nullptr) text = lookup(english(), key);
    return fill_placeholders(text != nullptr ? std::string_view(*text) : key, parameters);
}

std::string translate(const db::Database& database, std::string_view key, const Parameters& parameters) {
    auto settings = settings::Store(database).load();
    return translate_in(settings ? std::string_view(settings->language) : settings::kEnglish, key, parameters);
}

}  // namespace qp::notifications
