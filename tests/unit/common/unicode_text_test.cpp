// Unicode text beyond ASCII (lowering, UTF-16 lengths, character classes, international domain names) and
// when its library is loaded: not at the start of a process, nor for ASCII text, only at the first use that
// needs it, and then with the same answers as a linked library gave.
#include "common/unicode_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ai/knowledge.hpp"
#include "common/url/url.hpp"
#include "support/fresh_process.hpp"

namespace qp {
namespace {

bool maps_icu() { return test::maps_library("libicuuc.so"); }

TEST(UnicodeLoading, a_process_maps_no_icu_until_text_needs_more_than_ascii) {
    test::in_fresh_process([]() -> std::string {
        if (maps_icu()) return "ICU is mapped before anything asked for it";
        // ASCII lowers, counts, classifies and names hosts the same without the library.
        if (unicode_lower_case("ANN LEE") != "ann lee") return "ASCII text was not lowered";
        if (url::parse_host("Example.COM", true) != Result<std::string>("example.com")) return "an ASCII host changed";
        if (ai::knowledge_tokens("Hello world 123") != std::vector<std::string>{"hello", "world", "123"})
            return "ASCII text split into other tokens";
        if (maps_icu()) return "ASCII text loaded ICU";
        if (unicode_lower_case("\xC3\x89MILE") != "\xC3\xA9mile") return "\"ÉMILE\" was not lowered to \"émile\"";
        if (!maps_icu()) return "ICU is not mapped after lowering non-ASCII text";
        return "";
    });
}

// Each first use on its own loads the library and answers as before.
struct FirstUse {
    const char* name;
    std::function<std::string()> wrong;  // what went wrong, or nothing
};

void PrintTo(const FirstUse& use, std::ostream* out) { *out << use.name; }

class UnicodeFirstUse : public ::testing::TestWithParam<FirstUse> {};

TEST_P(UnicodeFirstUse, loads_icu_and_answers) {
    const auto& use = GetParam();
    test::in_fresh_process([&]() -> std::string {
        if (maps_icu()) return "ICU is mapped before the first use";
        auto wrong = use.wrong();
        if (!wrong.empty()) return wrong;
        if (!maps_icu()) return "ICU is not mapped after the first use";
        return "";
    });
}

INSTANTIATE_TEST_SUITE_P(
    Uses, UnicodeFirstUse,
    ::testing::Values(
        FirstUse{"lowering",
                 [] {
                     const auto lowered = unicode_lower_case("\xC3\x89MILE \xC4\xB0");
                     return lowered == "\xC3\xA9mile i\xCC\x87" ? "" : "lowered to " + lowered;
                 }},
        FirstUse{"international_host",
                 [] {
                     const auto host = url::parse_host("B\xC3\xBC" "cher.de", true);
                     if (!host) return "refused: " + host.error();
                     return *host == "xn--bcher-kva.de" ? "" : "named " + *host;
                 }},
        FirstUse{"character_class",
                 [] {
                     const auto tokens = ai::knowledge_tokens("na\xC3\xAFve caf\xC3\xA9");
                     const std::vector<std::string> expected{"na\xC3\xAFve", "caf\xC3\xA9"};
                     return tokens == expected ? "" : std::string("accented letters split the words");
                 }},
        FirstUse{"utf16_length", [] {
                     const auto length = utf16_length("\xF0\x9F\x98\x80" "a");
                     return length == 3 ? "" : "counted " + std::to_string(length);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

struct Lowering {
    const char* text;
    const char* lowered;
};

TEST(UnicodeText, lowers_by_the_full_mapping_of_every_locale) {
    const Lowering cases[] = {
        {"", ""},
        {"ANN Lee 5%_", "ann lee 5%_"},
        {"\xC3\x89MILE", "\xC3\xA9mile"},                                     // ÉMILE
        {"\xC4\xB0", "i\xCC\x87"},                                            // İ: i and a combining dot
        {"\xE2\x84\xAA", "k"},                                                // the Kelvin sign
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},             // ΣΑΣ: the last sigma is final
        {"\xC3\x9F", "\xC3\x9F"},                                             // ß stays
        {"\xE6\x9D\x8E Lee", "\xE6\x9D\x8E lee"},                             // 李
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},                                   // a stray byte: U+FFFD
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                             // Deseret, beyond the BMP
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lower_case(c.text), c.lowered) << c.text;
}

TEST(UnicodeText, counts_utf16_units) {
    const struct {
        const char* text;
        std::int64_t units;
    } cases[] = {{"", 0}, {"abc", 3}, {"\xC3\xA9", 1}, {"\xE6\x9D\x8E", 1}, {"\xF0\x9F\x98\x80", 2}, {"a\xFF", 2}};
    for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

TEST(UnicodeText, classifies_characters) {
    const struct {
        char32_t c;
        bool alphabetic;
        bool number;
    } cases[] = {
        {U'a', true, false},      {U'Z', true, false},      {U'7', false, true},      {U' ', false, false},
        {U'-', false, false},     {U'\u00E9', true, false}, {U'\u674E', true, false}, {U'\u0663', false, true},
        {U'\u216B', true, true},  {U'\u00BD', false, true}, {U'\u00A0', false, false}, {U'\U0001F600', false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_unicode_alphabetic(c.c), c.alphabetic) << static_cast<std::uint32_t>(c.c);
        EXPECT_EQ(is_unicode_number(c.c), c.number) << static_cast<std::uint32_t>(c.c);
    }
}

TEST(UnicodeText, names_international_domains_in_ascii) {
    const struct {
        const char* domain;
        const char* ascii;  // nullptr when refused
    } cases[] = {
        {"B\xC3\xBC" "cher.de", "xn--bcher-kva.de"},
        {"fa\xC3\x9F.de", "xn--fa-hia.de"},                       // nontransitional: ß is kept
        {"XN--BCHER-KVA.de", "xn--bcher-kva.de"},
        {"-a-.\xC3\xA9", "-a-.xn--9ca"},                          // hyphens are not checked
        {"a\xE2\x80\x8D" "b.com", nullptr},                       // a joiner out of its context
        {"xn--a.com", nullptr},                                   // a broken label in ASCII form
        {"a\xD7\x90.com", nullptr},                               // a left-to-right label holding Hebrew
    };
    for (const auto& c : cases) {
        const auto ascii = domain_name_to_ascii(c.domain);
        if (c.ascii == nullptr) {
            EXPECT_FALSE(ascii) << c.domain << " -> " << (ascii ? *ascii : "");
        } else {
            EXPECT_EQ(ascii, Result<std::string>(c.ascii)) << c.domain;
        }
    }
}

TEST(UnicodeText, a_library_that_cannot_serve_is_named_with_the_reason) {
    const auto missing = detail::check_unicode_library("libqp-no-such-unicode.so.1");
    EXPECT_NE(missing.find("the Unicode library libqp-no-such-unicode.so.1 could not be loaded: "), std::string::npos)
        << missing;
    // A library that loads but is not ICU.
    const auto other = detail::check_unicode_library("libc.so.6");
    EXPECT_NE(other.find("libc.so.6 has no u_strFromUTF8WithSub"), std::string::npos) << other;
}

}  // namespace
}  // namespace qp
