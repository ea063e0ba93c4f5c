#include "common/unicode_text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "common/fault.hpp"
#include "common/shared_library.hpp"
#include "common/utf8.hpp"

namespace qp {

namespace {

// ICU's headers rename every C entry point after the library's version (u_strToLower is
// u_strToLower_72 for ICU 72), so the name to look up is the renamed one, spelled out as text.
#define QP_ICU_NAME_TEXT(name) #name
#define QP_ICU_NAME(name) QP_ICU_NAME_TEXT(name)

// The major version whose headers typed the table below; another one exports other names.
constexpr const char* kUnicodeLibrary = "libicuuc.so." QP_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);

constexpr UChar32 kReplacement = 0xFFFD;

// The entry points the operations use, resolved from the opened library. The headers give the types only.
struct UnicodeLibrary {
    decltype(&::u_strFromUTF8WithSub) from_utf8;
    decltype(&::u_strToUTF8WithSub) to_utf8;
    decltype(&::u_strToLower) to_lower;
    decltype(&::u_hasBinaryProperty) has_binary_property;
    decltype(&::u_charType) char_type;
    decltype(&::uidna_openUTS46) idna_open;
    decltype(&::uidna_nameToASCII_UTF8) idna_name_to_ascii;
    decltype(&::uidna_close) idna_close;
};

LoadedLibrary<UnicodeLibrary> open_library(const char* soname) {
    return load_library<UnicodeLibrary>(soname, "the Unicode library", [](SharedLibrary& library, UnicodeLibrary& t) {
        library.resolve(QP_ICU_NAME(u_strFromUTF8WithSub), t.from_utf8);
        library.resolve(QP_ICU_NAME(u_strToUTF8WithSub), t.to_utf8);
        library.resolve(QP_ICU_NAME(u_strToLower), t.to_lower);
        library.resolve(QP_ICU_NAME(u_hasBinaryProperty), t.has_binary_property);
        library.resolve(QP_ICU_NAME(u_charType), t.char_type);
        library.resolve(QP_ICU_NAME(uidna_openUTS46), t.idna_open);
        library.resolve(QP_ICU_NAME(uidna_nameToASCII_UTF8), t.idna_name_to_ascii);
        library.resolve(QP_ICU_NAME(uidna_close), t.idna_close);
    });
}

// The library, opened at the first call; null when it cannot serve, which the log has been told once.
const UnicodeLibrary* icu() {
    // Never destroyed, like the library itself: other threads may still lower text during exit.
    static const auto* once = [] {
        const auto* loaded = new LoadedLibrary<UnicodeLibrary>(open_library(kUnicodeLibrary));
        if (!loaded->error.empty()) report_ignored_error("Unicode text falls back to ASCII rules", loaded->error);
        return loaded;
    }();
    return once->error.empty() ? &once->table : nullptr;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower_case(std::string_view text) {
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// The library takes 32-bit lengths; a UTF-8 text converts to at most as many UTF-16 units as it has
// bytes, and full lower-casing at most triples them.
constexpr std::size_t kLongestText = std::numeric_limits<std::int32_t>::max() / 3;

std::int32_t length_of(std::string_view text) { return static_cast<std::int32_t>(text.size()); }

std::int32_t length_of(const std::u16string& text) { return static_cast<std::int32_t>(text.size()); }

std::optional<std::string> lower_with(const UnicodeLibrary& library, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::u16string units(text.size(), u'\0');
    std::int32_t length = 0;
    library.from_utf8(units.data(), length_of(units), &length, text.data(), length_of(text), kReplacement, nullptr,
                      &status);
    if (U_FAILURE(status)) return std::nullopt;
    units.resize(static_cast<std::size_t>(length));

    // An empty locale is the root: the same mapping for every language.
    std::u16string lowered(units.size() + units.size() / 2 + 4, u'\0');
    length = library.to_lower(lowered.data(), length_of(lowered), units.data(), length_of(units), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        lowered.assign(static_cast<std::size_t>(length), u'\0');
        length = library.to_lower(lowered.data(), length_of(lowered), units.data(), length_of(units), "", &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    lowered.resize(static_cast<std::size_t>(length));

    std::string out(lowered.size() * 3, '\0');
    length = 0;
    library.to_utf8(out.data(), length_of(out), &length, lowered.data(), length_of(lowered), kReplacement, nullptr,
                    &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace

std::string unicode_lower_case(std::string_view text) {
    // ASCII lower-cases the same either way, and most text searched or matched is ASCII: it needs no library.
    if (is_ascii(text)) return ascii_lower_case(text);
    if (const auto* library = icu(); library != nullptr && text.size() <= kLongestText) {
        if (auto lowered = lower_with(*library, text)) return std::move(*lowered);
    }
    return ascii_lower_case(text);
}

std::int64_t utf16_length(std::string_view text) {
    if (is_ascii(text)) return static_cast<std::int64_t>(text.size());
    if (const auto* library = icu(); library != nullptr && text.size() <= kLongestText) {
        UErrorCode status = U_ZERO_ERROR;
        std::int32_t length = 0;
        library->from_utf8(nullptr, 0, &length, text.data(), length_of(text), kReplacement, nullptr, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) return length;
    }
    std::int64_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto character = decode_utf8(text, i);
        units += character.code_point >= 0x10000 ? 2 : 1;
        i += character.length;
    }
    return units;
}

bool is_unicode_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const auto* library = icu();
    return library != nullptr && library->has_binary_property(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_unicode_number(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    const auto* library = icu();
    if (library == nullptr) return false;
    switch (library->char_type(static_cast<UChar32>(c))) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

Result<std::string> domain_name_to_ascii(std::string_view domain) {
    const auto* library = icu();
    if (library == nullptr) return fail("the Unicode library is not available");
    if (domain.size() > kLongestText) return fail("the name is too long");
    UErrorCode status = U_ZERO_ERROR;
    const std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                  UIDNA_NONTRANSITIONAL_TO_UNICODE;
    UIDNA* idna = library->idna_open(options, &status);
    if (U_FAILURE(status)) {
        return fail(fmt::format("the name processor did not open: error {}", static_cast<int>(status)));
    }
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::int32_t length = library->idna_name_to_ascii(idna, domain.data(), length_of(domain), out.data(),
                                                      length_of(out), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        out.assign(static_cast<std::size_t>(length), '\0');
        length = library->idna_name_to_ascii(idna, domain.data(), length_of(domain), out.data(), length_of(out),
                                             &info, &status);
    }
    library->idna_close(idna);
    if (U_FAILURE(status)) return fail("the name is not a valid domain");
    // The errors that belong to the checks these settings turn off.
    const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return fail("the name is not a valid domain");
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return fail("the name is empty");
    return out;
}

namespace detail {

std::string check_unicode_library(const char* soname) { return open_library(soname).error; }

}  // namespace detail

}  // namespace qp
