/*
 * Locates the TDLib shared library near the running executable, opens it, resolves its four C
 * functions into a TdApi object and passes JSON across that boundary as text. The result of
 * executable_path is what candidates expects, and its list goes to load, which builds the object
 * through a private constructor. Requests are serialised to C strings, while incoming text is
 * repaired to valid UTF-8 before it is returned or parsed. The object holds just the four function
 * pointers.
 */
#include "telegram/td_api.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace qp::telegram {

namespace {

// The sanitizers' runtime refuses libraries opened with RTLD_DEEPBIND (they would bypass its interceptors),
// so the sanitized build binds the ordinary way.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDeepBind = 0;
#else
constexpr int kDeepBind = RTLD_DEEPBIND;
#endif

// dlerror returns null when no error is pending, and building a std::string from null is
// undefined, hence the fallback. Reading the error also clears it, so a failure's text can be
// fetched once.
std::string loader_error(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) { return repair_utf8(bytes, Utf8Repair::EachBrokenSequence); }

std::vector<std::filesystem::path> TdApi::candidates(const std::optional<std::filesystem::path>& executable) {
    std::vector<std::filesystem::path> list;
    if (!executable || !executable->has_parent_path()) return list;
    const auto directory = executable->parent_path();
    // For /opt/app/bin/prog this gives /opt/app/lib first and /opt/app/bin second. The parent of
    // "/" is "/" itself, so the comparison skips the lib entry for an executable in the root
    // directory.
    if (directory.has_parent_path() && directory.parent_path() != directory) {
        list.push_back(directory.parent_path() / "lib" / kTdLibraryFileName);
    }
    list.push_back(directory / kTdLibraryFileName);
    return list;
}

std::optional<std::filesystem::path> TdApi::executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

Result<std::pair<std::shared_ptr<TdApi>, std::filesystem::path>> TdApi::load(
    const std::vector<std::filesystem::path>& candidates) {
    const std::filesystem::path* chosen = nullptr;
    for (const auto& candidate : candidates) {
        // With an error_code a missing or unreadable candidate counts as not a regular file
        // instead of throwing, and the search goes on.
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            chosen = &candidate;
            break;
        }
    }
    if (chosen == nullptr) {
        std::string searched;
        for (const auto& candidate : candidates) {
            if (!searched.empty()) searched += ", ";
            searched += candidate.string();
        }
        return fail("The bundled TDLib runtime was not found. Searched: " + searched);
    }

    // Drops any stale loader error, so a failure below reports its own cause.
    dlerror();
    // RTLD_NODELETE: TDLib's own threads may still run when the last handle goes; unloading would
    // pull the code out from under them. RTLD_DEEPBIND: the library binds about 125,000 symbols of its
    // own, and each lookup would otherwise walk every library the process has loaded first; looking in
    // the library itself (it needs nothing beyond the C library) first cuts the load to a fraction.
    void* handle = dlopen(chosen->c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE | kDeepBind);
    if (handle == nullptr) {
        return fail(fmt::format("Unable to load {}: {}", chosen->string(), loader_error("unknown loader error")));
    }

    // The order must match the indices cast to function types further down; after a swap the casts
    // would still compile and calls would reach the wrong function.
    static constexpr std::array<const char*, 4> names = {"td_create_client_id", "td_send", "td_receive",
                                                         "td_execute"};
    std::array<void*, 4> symbols{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        dlerror();
        symbols[i] = dlsym(handle, names[i]);
        if (symbols[i] == nullptr) {
            // The text is fetched before dlclose, which may itself change the pending loader
            // error.
            auto text = fmt::format("TDLib is missing {}: {}", names[i], loader_error("symbol not found"));
            dlclose(handle);
            return fail(std::move(text));
        }
    }
    // std::make_shared cannot reach the private constructor, so the object is created with new.
    std::shared_ptr<TdApi> api(new TdApi(reinterpret_cast<CreateClientId>(symbols[0]),
                                         reinterpret_cast<Send>(symbols[1]), reinterpret_cast<Receive>(symbols[2]),
                                         reinterpret_cast<Execute>(symbols[3])));
    return std::pair{std::move(api), *chosen};
}

Status TdApi::send(std::int32_t client_id, const Json& request) const {
    // Compact output with non-ASCII characters left unescaped; the replace handler turns invalid
    // UTF-8 into U+FFFD where dump would otherwise throw.
    const auto text = request.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A C string ends at its first NUL, so TDLib would see just the part before it.
    if (text.find('\0') != std::string::npos) return fail("The TDLib request contains an invalid null byte.");
    send_(client_id, text.c_str());
    return ok();
}

std::optional<std::string> TdApi::receive(double timeout_seconds) const {
    const char* text = receive_(timeout_seconds);
    if (text == nullptr) return std::nullopt;
    return sanitize_utf8(text);
}

std::optional<Json> TdApi::execute(const Json& request) const {
    const auto text = request.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    const char* answer = execute_(text.c_str());
    if (answer == nullptr) return std::nullopt;
    // Exceptions are off, so malformed text yields a discarded value, which is tested next
    // together with answers that are not objects.
    auto parsed = Json::parse(sanitize_utf8(answer), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

std::optional<std::string> TdApi::version() const {
    const auto answer = execute(Json{{"@type", "getOption"}, {"name", "version"}});
    if (!answer) return std::nullopt;
    const auto value = answer->find("value");
    if (value == answer->end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

void TdApi::quiet_logging() const {
    // Calls the raw function pointer and ignores the answer, so a refusal goes unreported.
    execute_(R"({"@type":"setLogVerbosityLevel","new_verbosity_level":1})");
}

}  // namespace qp::telegram
