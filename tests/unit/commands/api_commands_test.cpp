// The page reaches the backend only through its API layer (web/src/api), where every command is a
// string literal handed to one of a few calling functions: the bridge's invoke() and the preview
// layer's read/write/desktopOnly/shellAction around it. These tests read that source, collect every
// command name the page can call and check each against the dispatcher's fixed table, so a renamed
// or misspelt command fails here rather than as "Command ... not found" on a user's click.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"

namespace qp::commands {
namespace {

namespace fs = std::filesystem;

// ---- a small TypeScript tokenizer ------------------------------------------------------------------
// Just enough of the language to find calls without being fooled: comments, the three kinds of string
// literal (a template's ${...} parts are tokenized as code), regular expression literals and the arrow.

struct Token {
    enum class Kind { Identifier, String, Template, Punct, Other };
    Kind kind;
    std::string text;           // the identifier, the punctuation, or a literal's contents
    bool substituted = false;   // a template literal with ${...} parts, which appear as "${}" in text
    int line = 0;
};

class Tokenizer {
public:
    explicit Tokenizer(std::string_view source) : src_(source) {}

    std::vector<Token> run() {
        while (skip_space_and_comments()) next();
        return std::move(tokens_);
    }

private:
    bool at_end() const { return pos_ >= src_.size(); }
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }

    char advance() {
        char c = src_[pos_++];
        if (c == '\n') ++line_;
        return c;
    }

    bool skip_space_and_comments() {
        while (!at_end()) {
            if (std::isspace(static_cast<unsigned char>(peek()))) {
                advance();
            } else if (peek() == '/' && peek(1) == '/') {
                while (!at_end() && peek() != '\n') advance();
            } else if (peek() == '/' && peek(1) == '*') {
                pos_ += 2;
                while (!at_end() && !(peek() == '*' && peek(1) == '/')) advance();
                pos_ = std::min(pos_ + 2, src_.size());
            } else {
                return true;
            }
        }
        return false;
    }

    // A slash starts a regular expression where a value is expected, and divides where one just ended.
    bool slash_starts_regex() const {
        if (tokens_.empty()) return true;
        const Token& last = tokens_.back();
        if (last.kind == Token::Kind::Identifier) {
            static const std::set<std::string> keywords = {"return", "typeof", "case", "in", "of", "delete", "void",
                                                           "throw", "new", "else", "do", "instanceof", "yield", "await"};
            return keywords.contains(last.text);
        }
        if (last.kind == Token::Kind::Punct) return last.text != ")" && last.text != "]" && last.text != "}";
        return false;
    }

    void next() {
        const int line = line_;
        const char c = peek();
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            std::size_t start = pos_;
            while (!at_end() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_' || peek() == '$'))
                advance();
            tokens_.push_back({Token::Kind::Identifier, std::string(src_.substr(start, pos_ - start)), false, line});
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t start = pos_;
            while (!at_end() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '.' || peek() == '_'))
                advance();
            tokens_.push_back({Token::Kind::Other, std::string(src_.substr(start, pos_ - start)), false, line});
        } else if (c == '\'' || c == '"') {
            tokens_.push_back({Token::Kind::String, quoted(c), false, line});
        } else if (c == '`') {
            template_literal(line);
        } else if (c == '/' && slash_starts_regex()) {
            regex_literal();
            tokens_.push_back({Token::Kind::Other, "/regex/", false, line});
        } else if (c == '=' && peek(1) == '>') {
            pos_ += 2;
            tokens_.push_back({Token::Kind::Punct, "=>", false, line});
        } else {
            advance();
            tokens_.push_back({Token::Kind::Punct, std::string(1, c), false, line});
        }
    }

    std::string quoted(char quote) {
        std::string text;
        advance();
        while (!at_end() && peek() != quote && peek() != '\n') {
            if (peek() == '\\' && pos_ + 1 < src_.size()) advance();
            text += advance();
        }
        if (!at_end() && peek() == quote) advance();
        return text;
    }

    void template_literal(int line) {
        Token literal{Token::Kind::Template, "", false, line};
        advance();
        while (!at_end() && peek() != '`') {
            if (peek() == '\\' && pos_ + 1 < src_.size()) {
                advance();
                literal.text += advance();
            } else if (peek() == '$' && peek(1) == '{') {
                pos_ += 2;
                literal.substituted = true;
                literal.text += "${}";
                // The substitution is code: its tokens join the stream, up to the brace that closes it.
                int depth = 0;
                while (skip_space_and_comments()) {
                    if (peek() == '}' && depth == 0) break;
                    if (peek() == '{') ++depth;
                    if (peek() == '}') --depth;
                    next();
                }
                if (!at_end()) advance();
            } else {
                literal.text += advance();
            }
        }
        if (!at_end()) advance();
        tokens_.push_back(std::move(literal));
    }

    void regex_literal() {
        advance();
        bool in_class = false;
        while (!at_end() && peek() != '\n') {
            char c = advance();
            if (c == '\\' && !at_end()) advance();
            else if (c == '[') in_class = true;
            else if (c == ']') in_class = false;
            else if (c == '/' && !in_class) break;
        }
        while (!at_end() && std::isalpha(static_cast<unsigned char>(peek()))) advance();
    }

    std::string_view src_;
    std::size_t pos_ = 0;
    int line_ = 1;
    std::vector<Token> tokens_;
};

// ---- finding the commands --------------------------------------------------------------------------

struct SourceFile {
    std::string label;
    std::string text;
};

struct PageCommands {
    std::map<std::string, std::string> names;  // command name -> where it is first called
    std::set<std::string> callers;             // the calling functions found
    std::vector<std::string> unresolved;       // calls whose command could not be read as a plain name
};

bool is_command_name(const std::string& name) {
    if (name.empty() || !std::islower(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

bool is(const std::vector<Token>& tokens, std::size_t i, std::string_view text) {
    return i < tokens.size() && tokens[i].kind != Token::Kind::String && tokens[i].kind != Token::Kind::Template &&
           tokens[i].text == text;
}

// Skips a type argument list "<...>" starting at i and returns the index after it; i itself when
// there is none. A comparison such as "a < b;" is not taken for one: it never closes before ";" or "{".
std::size_t skip_type_arguments(const std::vector<Token>& tokens, std::size_t i) {
    if (!is(tokens, i, "<")) return i;
    int depth = 0;
    for (std::size_t j = i; j < tokens.size(); ++j) {
        if (is(tokens, j, ";") || is(tokens, j, "{")) return i;
        if (is(tokens, j, "<")) ++depth;
        if (is(tokens, j, ">") && --depth == 0) return j + 1;
    }
    return i;
}

// A calling function is one whose first parameter is the command: "function read<T>(command: ...",
// "const call = async <T>(command: ..." or an alias "const shellAction = read;" of one.
void find_callers(const std::vector<Token>& tokens, std::set<std::string>& callers) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != Token::Kind::Identifier) continue;
        const std::string& name = tokens[i].text;
        std::size_t after = i + 1;
        if (i > 0 && is(tokens, i - 1, "function")) {
            after = skip_type_arguments(tokens, after);
        } else if (is(tokens, after, "=")) {
            ++after;
            if (is(tokens, after, "async")) ++after;
            after = skip_type_arguments(tokens, after);
            if (tokens.size() > after + 1 && tokens[after].kind == Token::Kind::Identifier &&
                callers.contains(tokens[after].text) && is(tokens, after + 1, ";")) {
                callers.insert(name);
                continue;
            }
        } else {
            continue;
        }
        if (is(tokens, after, "(") && is(tokens, after + 1, "command")) callers.insert(name);
    }
}

void find_calls(const SourceFile& file, const std::vector<Token>& tokens, PageCommands& found) {
    auto where = [&](const Token& token) { return file.label + ":" + std::to_string(token.line); };
    auto record = [&](const Token& token, const std::string& name) {
        if (is_command_name(name)) found.names.emplace(name, where(token));
        else found.unresolved.push_back(where(token) + ": \"" + name + "\" is not a command name");
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        // A command address written out, as in fetch('/ipc/name'); the bridge's own `/ipc/${command}`
        // is where every calling function ends, not a command.
        if ((token.kind == Token::Kind::String || token.kind == Token::Kind::Template) &&
            token.text.starts_with("/ipc/")) {
            if (token.text == "/ipc/${}") continue;
            if (token.substituted) found.unresolved.push_back(where(token) + ": computed address " + token.text);
            else record(token, token.text.substr(5));
            continue;
        }
        if (token.kind != Token::Kind::Identifier || !found.callers.contains(token.text)) continue;
        if (i > 0 && is(tokens, i - 1, "function")) continue;
        std::size_t open = skip_type_arguments(tokens, i + 1);
        if (!is(tokens, open, "(") || open + 1 >= tokens.size()) continue;
        const Token& first = tokens[open + 1];
        if (first.kind == Token::Kind::String || (first.kind == Token::Kind::Template && !first.substituted)) {
            record(first, first.text);
        } else if (is(tokens, open + 1, "command") && (is(tokens, open + 2, ",") || is(tokens, open + 2, ")"))) {
            // A calling function handing its own command on.
        } else {
            found.unresolved.push_back(where(first) + ": " + token.text + "(" + first.text + " ...) names no literal command");
        }
    }
}

PageCommands extract_commands(const std::vector<SourceFile>& files) {
    std::vector<std::vector<Token>> tokens;
    for (const auto& file : files) tokens.push_back(Tokenizer(file.text).run());
    PageCommands found;
    // Callers may be declared in one file and aliased in another: repeat until no new one appears.
    for (std::size_t before = SIZE_MAX; before != found.callers.size();) {
        before = found.callers.size();
        for (const auto& list : tokens) find_callers(list, found.callers);
    }
    for (std::size_t i = 0; i < files.size(); ++i) find_calls(files[i], tokens[i], found);
    return found;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_test_source(const fs::path& path) { return path.filename().string().find(".test.") != std::string::npos; }

// The page's TypeScript sources under dir, tests left out, in a stable order.
std::vector<SourceFile> page_sources(const fs::path& dir) {
    std::vector<SourceFile> files;
    const fs::path root = fs::path(QP_SOURCE_DIR) / "web" / "src";
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const auto& path = entry.path();
        if (!entry.is_regular_file() || is_test_source(path)) continue;
        if (path.extension() != ".ts" && path.extension() != ".tsx") continue;
        files.push_back({fs::relative(path, root).generic_string(), read_text(path)});
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
    return files;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

// ---- the page against the table --------------------------------------------------------------------

TEST(PageCommands, every_command_the_page_calls_is_in_the_command_table) {
    const fs::path api = fs::path(QP_SOURCE_DIR) / "web" / "src" / "api";
    ASSERT_TRUE(fs::is_directory(api)) << api;
    const PageCommands found = extract_commands(page_sources(api));

    // Without the bridge's invoke() among the callers the reading went wrong, not the page.
    EXPECT_TRUE(found.callers.contains("invoke")) << "the bridge's invoke(command, ...) was not found";
    EXPECT_GE(found.callers.size(), 2u);
    EXPECT_TRUE(found.unresolved.empty()) << "calls whose command cannot be checked:" << joined(found.unresolved);
    // The page calls well over a hundred commands; far fewer means calls were missed.
    ASSERT_GE(found.names.size(), 150u) << "suspiciously few command names found in " << api;

    std::vector<std::string> unknown;
    for (const auto& [name, where] : found.names)
        if (!command_mode(name)) unknown.push_back(name + " (" + where + ")");
    EXPECT_TRUE(unknown.empty()) << "commands the page calls that the backend does not have:" << joined(unknown);
}

TEST(PageCommands, no_file_outside_the_api_layer_addresses_a_command) {
    // Plain text search: the pages' JSX is beyond the tokenizer, and a page has no reason to spell the
    // command address even in a comment. Calls made elsewhere would escape the check above.
    const fs::path src = fs::path(QP_SOURCE_DIR) / "web" / "src";
    std::vector<std::string> outside;
    for (const auto& file : page_sources(src))
        if (!file.label.starts_with("api/") && file.text.find("/ipc/") != std::string::npos)
            outside.push_back(file.label);
    EXPECT_TRUE(outside.empty()) << "command addresses outside web/src/api:" << joined(outside);
}

// ---- the reading itself ----------------------------------------------------------------------------

TEST(PageCommandReading, finds_each_call_form_and_nothing_else) {
    const std::string invoke = "export async function invoke<T>(command: string, args: Args = {}): Promise<T> {}\n";
    struct Case {
        const char* what;
        std::vector<SourceFile> files;
        std::set<std::string> names;
        std::size_t unresolved;
    };
    const std::vector<Case> cases = {
        {"a plain call with a type argument",
         {{"a.ts", invoke + "export const a = () => invoke<JsonObject[]>('list_a', {});"}}, {"list_a"}, 0},
        {"a call over several lines with nested type arguments",
         {{"a.ts", invoke + "const b = () =>\n  invoke<Array<Map<string, number>>>(\n    'list_b',\n    {},\n  );"}},
         {"list_b"}, 0},
        {"a union and a function type among the type arguments",
         {{"a.ts", invoke + "invoke<string | null>('choose_file'); invoke<() => void>(\"run_it\");"}},
         {"choose_file", "run_it"}, 0},
        {"wrappers and an alias declared in other files",
         {{"bridge.ts", invoke},
          {"preview.ts",
           "export function read<T>(command: string, args: Args, sample: () => T): Promise<T> {\n"
           "  if (isDesktop()) return invoke<T>(command, args);\n}\n"
           "export function desktopOnly<T>(command: string, args: Args) { return invoke<T>(command, args); }\n"
           "export const shellAction = read;\n"},
          {"commands/app.ts",
           "export const restart = () => shellAction<null>('restart_app', {}, () => null);\n"
           "export const list = () => read<string[]>('list_things', {}, () => []);\n"
           "export const make = (input: JsonObject) => desktopOnly<JsonObject>('create_thing', { input });"}},
         {"restart_app", "list_things", "create_thing"}, 0},
        {"an arrow-function wrapper",
         {{"a.ts", invoke + "const call = async <T>(command: string) => invoke<T>(command);\ncall('arrow_wrapped');"}},
         {"arrow_wrapped"}, 0},
        {"a call through a namespace import", {{"a.ts", invoke + "bridge.invoke('via_namespace');"}}, {"via_namespace"}, 0},
        {"comments and strings that only look like calls",
         {{"a.ts", invoke + "// invoke('line_comment')\n/* invoke('block_comment') */\n"
                            "const s = \"invoke('in_a_string')\"; const u = 'https://example.org/x';\n"
                            "const q = 'it\\'s'; invoke('real_call');"}},
         {"real_call"}, 0},
        {"regular expressions and divisions",
         {{"a.ts", invoke + "const r = /'[/]\"/g; const h = a / b / c; if (/^x$/.test(s)) invoke('after_regex');"}},
         {"after_regex"}, 0},
        {"a template literal without and with substitutions",
         {{"a.ts", invoke + "invoke(`plain_template`); invoke(`list_${kind}`, {});"}}, {"plain_template"}, 1},
        {"a call inside a template substitution",
         {{"a.ts", invoke + "const t = `${await invoke('inside_template')} done`;"}}, {"inside_template"}, 0},
        {"a command held in a variable", {{"a.ts", invoke + "const name = 'list_x'; invoke(name, {});"}}, {}, 1},
        {"a text that is not a command name", {{"a.ts", invoke + "invoke('List Things');"}}, {}, 1},
        {"written-out command addresses",
         {{"a.ts", "fetch('/ipc/direct_call'); fetch(`/ipc/${command}`); fetch(`/ipc/list_${kind}`);"}},
         {"direct_call"}, 1},
        {"functions whose first parameter is not a command",
         {{"a.ts", invoke + "function listen(event: string) {}\nlisten('some-event');\n"
                            "function sampleCollection(name: string) {}\nsampleCollection('savedReplies');"}},
         {}, 0},
        {"a comparison that is not a type argument list",
         {{"a.ts", invoke + "if (invoke < limit) { invoke('after_comparison'); }"}}, {"after_comparison"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PageCommands found = extract_commands(c.files);
        std::set<std::string> names;
        for (const auto& [name, where] : found.names) names.insert(name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(found.unresolved.size(), c.unresolved) << joined(found.unresolved);
    }
}

TEST(PageCommandReading, reports_where_a_command_is_called) {
    const PageCommands found = extract_commands(
        {{"commands/x.ts", "function invoke<T>(command: string) {}\n\nexport const x = () =>\n  invoke('list_x');\n"}});
    ASSERT_TRUE(found.names.contains("list_x"));
    EXPECT_EQ(found.names.at("list_x"), "commands/x.ts:4");
    EXPECT_EQ(found.callers, std::set<std::string>{"invoke"});
}

}  // namespace
}  // namespace qp::commands
