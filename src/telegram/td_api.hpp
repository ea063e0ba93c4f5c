// TDLib's JSON client interface, loaded at run time from "libtdjson.so" beside the executable.
// The library is never closed: TDLib's threads outlive any point at which unloading would be safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qp::telegram {

inline constexpr const char* kTdLibraryFileName = "libtdjson.so";

// The four entry points of the loaded library. Shared by the service state and the receiver thread.
class TdApi {
public:
    using CreateClientId = int (*)();
    using Send = void (*)(int, const char*);
    using Receive = const char* (*)(double);
    using Execute = const char* (*)(const char*);

    // Where the library may lie, in the order they are tried: parent(P)/lib and P itself, P being the
    // directory of the executable. A missing executable path gives no candidates.
    static std::vector<std::filesystem::path> candidates(const std::optional<std::filesystem::path>& executable);

    // Takes the first candidate that is a regular file and opens it; later candidates are not tried,
    // even when that one fails to load. On success also returns the chosen path.
    static Result<std::pair<std::shared_ptr<TdApi>, std::filesystem::path>> load(
        const std::vector<std::filesystem::path>& candidates);

    // The running executable, from /proc/self/exe.
    static std::optional<std::filesystem::path> executable_path();

    int create_client_id() const { return create_client_id_(); }
    // Serialises and hands the request to td_send. Fails, sending nothing, when the text has a NUL byte.
    Status send(std::int32_t client_id, const Json& request) const;
    // Waits up to the time-out; the text is copied (invalid UTF-8 replaced) before td_receive runs again.
    std::optional<std::string> receive(double timeout_seconds) const;
    // A request TDLib answers at once on the calling thread, for the few it can (getOption, parseMarkdown):
    // the answer as TDLib gave it, an error object included; nothing when there was no usable answer.
    std::optional<Json> execute(const Json& request) const;
    // TDLib's version, asked synchronously; nothing when unknown.
    std::optional<std::string> version() const;
    // Lowers TDLib's own logging before any client exists; at its default level the library writes
    // API hashes, database keys and phone numbers to standard error.
    void quiet_logging() const;

private:
    TdApi(CreateClientId c, Send s, Receive r, Execute e)
        : create_client_id_(c), send_(s), receive_(r), execute_(e) {}
    CreateClientId create_client_id_;
    Send send_;
    Receive receive_;
    Execute execute_;
};

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace qp::telegram
