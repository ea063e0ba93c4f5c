// What the bridge serves as files: the embedded page (Brotli as stored, or decoded for a client that
// does not accept it) with its content security policy, and /asset, the local files the page shows.
#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>

#include "common/shared_library.hpp"
#include "platform/bridge_internal.hpp"
#include "platform/web_assets.hpp"

namespace qp::platform {

namespace {

constexpr const char* kPlaceholderPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QuillPoster</title>"
    "<script src=\"/qp-bridge.js\"></script></head>"
    "<body><p>QuillPoster is running. The interface has not been built into this binary.</p></body></html>\n";

constexpr const char* kDamagedAsset = "Damaged asset.";

bool accepts_brotli(std::string_view header) {
    while (!header.empty()) {
        auto comma = header.find(',');
        auto part = header.substr(0, comma);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        auto semi = part.find(';');
        auto name = part.substr(0, semi);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name == "br") {
            auto params = semi == std::string_view::npos ? std::string_view() : part.substr(semi + 1);
            std::string compact;
            for (char c : params) if (c != ' ') compact += c;
            return compact != "q=0" && compact != "q=0.0" && compact != "q=0.00" && compact != "q=0.000";
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return false;
}

// The Brotli decoder, opened for the first client that does not take the page as stored (the window and
// browsers do): an idle process, or one whose clients all accept Brotli, maps no decoder.
struct BrotliLibrary {
    decltype(&::BrotliDecoderCreateInstance) create;
    decltype(&::BrotliDecoderDecompressStream) decompress;
    decltype(&::BrotliDecoderDestroyInstance) destroy;
};

std::expected<const BrotliLibrary*, std::string> brotli() {
    // Never destroyed, like the library itself.
    static const auto* once = new LoadedLibrary<BrotliLibrary>(load_library<BrotliLibrary>(
        "libbrotlidec.so.1", "the Brotli library", [](SharedLibrary& library, BrotliLibrary& t) {
            library.resolve("BrotliDecoderCreateInstance", t.create);
            library.resolve("BrotliDecoderDecompressStream", t.decompress);
            library.resolve("BrotliDecoderDestroyInstance", t.destroy);
        }));
    return once->answer();
}

// The decoded bytes, or the text the client is answered with.
std::expected<std::string, std::string> brotli_decode(std::span<const unsigned char> input) {
    const auto library = brotli();
    if (!library) return std::unexpected("The page cannot be decoded: " + library.error() + ".");
    auto* state = (*library)->create(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::unexpected(std::string(kDamagedAsset));
    std::string out;
    std::size_t available_in = input.size();
    const std::uint8_t* next_in = input.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t chunk[65536];
        std::size_t available_out = sizeof chunk;
        std::uint8_t* next_out = chunk;
        result = (*library)->decompress(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    }
    (*library)->destroy(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(std::string(kDamagedAsset));
    return out;
}

std::string_view file_content_type(const std::filesystem::path& path) {
    auto ext = path.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".png", "image/png"},   {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
        {".webp", "image/webp"}, {".svg", "image/svg+xml"}, {".bmp", "image/bmp"}, {".ico", "image/x-icon"},
        {".mp4", "video/mp4"},   {".mov", "video/quicktime"}, {".webm", "video/webm"}, {".mp3", "audio/mpeg"},
        {".m4a", "audio/mp4"},   {".ogg", "audio/ogg"},  {".oga", "audio/ogg"},  {".wav", "audio/wav"},
        {".flac", "audio/flac"}, {".pdf", "application/pdf"}, {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [e, type] : types)
        if (ext == e) return type;
    return "application/octet-stream";
}

// The part of a canonical path below a canonical root, or nothing when the path does not lie under it.
std::optional<std::filesystem::path> below(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto prefix = root.native();
    if (prefix.empty()) return std::nullopt;
    if (prefix.back() != '/') prefix += '/';
    const auto& text = path.native();
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return std::filesystem::path(text.substr(prefix.size()));
}

// The data directory also holds the database, the launch address, the session cookie, backups, logs
// and TDLib's own database; the page only ever shows the media cache and the accounts' downloads.
bool served_from_data(const std::filesystem::path& relative) {
    std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
    if (parts.size() >= 2 && parts[0] == "media-cache") return true;
    return parts.size() >= 4 && parts[0] == "telegram" && parts[2] == "files";
}

// Hidden folders and files in the home directory hold keys, keyrings and other programs' settings,
// none of which the page has a reason to show.
bool served_from_home(const std::filesystem::path& relative) {
    for (const auto& part : relative)
        if (part.native().starts_with('.')) return false;
    return true;
}

// The canonical form of the requested path when it is a regular file the page may be shown. The data
// directory is judged first and alone: it usually lies in ~/.local/share, whose leading dot must not
// hide the media cache, while everything else in it stays refused even though it is under home.
std::optional<std::filesystem::path> allowed_file(const std::string& requested, const BridgeConfig& config) {
    std::error_code error;
    std::filesystem::path path(requested);
    if (!path.is_absolute()) return std::nullopt;
    auto canonical = std::filesystem::canonical(path, error);
    if (error || !std::filesystem::is_regular_file(canonical, error) || error) return std::nullopt;
    if (auto relative = below(canonical, config.data_directory))
        return served_from_data(*relative) ? std::optional(canonical) : std::nullopt;
    if (auto relative = below(canonical, config.home_directory))
        return served_from_home(*relative) ? std::optional(canonical) : std::nullopt;
    return std::nullopt;
}


// An open file, or the part of it a byte range asks for, read in chunks while the answer is written.
// Beast's own file body always sends a file from its start to its end.
struct FileSliceBody {
    struct value_type {
        beast::file file;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    static std::uint64_t size(const value_type& body) { return body.length; }

    class writer {
    public:
        using const_buffers_type = net::const_buffer;

        template <bool isRequest, class Fields>
        writer(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(beast::error_code& error) {
            body_.file.seek(body_.offset, error);
            remain_ = body_.length;
        }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& error) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, sizeof buffer_));
            if (wanted == 0) {
                error = {};
                return boost::none;
            }
            const auto read = body_.file.read(buffer_, wanted, error);
            if (error) return boost::none;
            // A file that shrank since its size was sent cannot fill the promised length.
            if (read == 0) {
                error = http::error::short_read;
                return boost::none;
            }
            remain_ -= read;
            return std::pair{const_buffers_type(buffer_, read), remain_ > 0};
        }

    private:
        value_type& body_;
        std::uint64_t remain_ = 0;
        char buffer_[65536];
    };
};

// What a Range header asks of a file of `size` bytes. Only one range of bytes is served: a header
// that is malformed, names another unit or lists several ranges is ignored, and the whole file goes
// out, which every client must accept.
struct RangeRequest {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> slice;  // first and last byte, inclusive
    bool unsatisfiable = false;
};

std::optional<std::uint64_t> parse_position(std::string_view digits) {
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

RangeRequest requested_range(std::string_view header, std::uint64_t size) {
    auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        return text;
    };
    header = trim(header);
    constexpr std::string_view unit = "bytes=";
    if (header.size() < unit.size()) return {};
    for (std::size_t i = 0; i < unit.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != unit[i]) return {};
    const auto bounds = trim(header.substr(unit.size()));
    const auto dash = bounds.find('-');
    if (dash == std::string_view::npos || bounds.find(',') != std::string_view::npos) return {};
    const auto first_text = trim(bounds.substr(0, dash));
    const auto last_text = trim(bounds.substr(dash + 1));
    if (first_text.empty()) {
        // "-n": the last n bytes, or the whole file when it is shorter.
        const auto suffix = parse_position(last_text);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return {.unsatisfiable = true};
        return {.slice = std::pair{size - std::min(*suffix, size), size - 1}};
    }
    const auto first = parse_position(first_text);
    const auto last = last_text.empty() ? std::optional(std::numeric_limits<std::uint64_t>::max()) : parse_position(last_text);
    if (!first || !last || *last < *first) return {};
    if (*first >= size) return {.unsatisfiable = true};
    return {.slice = std::pair{*first, std::min(*last, size - 1)}};
}
}  // namespace

std::string content_security_policy(std::uint16_t port) {
    return fmt::format(
        "default-src 'self'; img-src 'self'; media-src 'self'; style-src 'self' 'unsafe-inline'; "
        "connect-src 'self' ws://127.0.0.1:{}",
        port);
}

void HttpSession::asset(const Request& request, std::string_view query) {
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return send(text_response(http::status::method_not_allowed, "Method not allowed."));
    auto requested = bridge_detail::query_value(query, "path");
    auto file = requested ? allowed_file(*requested, bridge_.config) : std::nullopt;
    if (!file) return send(text_response(http::status::forbidden, "Forbidden."));
    FileSliceBody::value_type body;
    beast::error_code error;
    body.file.open(file->c_str(), beast::file_mode::scan, error);
    const std::uint64_t size = error ? 0 : body.file.size(error);
    if (error) return send(text_response(http::status::not_found, "Not found."));
    const auto header = request[http::field::range];
    const auto range = requested_range(std::string_view(header.data(), header.size()), size);
    if (range.unsatisfiable) {
        auto refusal = text_response(http::status::range_not_satisfiable, "Range not satisfiable.");
        refusal.set(http::field::accept_ranges, "bytes");
        refusal.set(http::field::content_range, fmt::format("bytes */{}", size));
        return send(std::move(refusal));
    }
    body.offset = range.slice ? range.slice->first : 0;
    body.length = range.slice ? range.slice->second - range.slice->first + 1 : size;
    auto response = std::make_shared<http::response<FileSliceBody>>(
        std::piecewise_construct, std::make_tuple(std::move(body)),
        std::make_tuple(range.slice ? http::status::partial_content : http::status::ok, 11));
    response->set(http::field::content_type, std::string(file_content_type(*file)));
    response->set(http::field::accept_ranges, "bytes");
    if (range.slice)
        response->set(http::field::content_range, fmt::format("bytes {}-{}/{}", range.slice->first, range.slice->second, size));
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("Content-Security-Policy", bridge_detail::kAssetPolicy);
    response->keep_alive(keep_alive_);
    response->prepare_payload();
    if (request.method() == http::verb::head) {
        // The header alone, with the answer's length: the body is never read for it.
        auto head = std::make_shared<http::response<http::empty_body>>(response->base());
        http::async_write(stream_, *head, [self = shared_from_this(), head](beast::error_code e, std::size_t) {
            self->after_write(e);
        });
        return;
    }
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code e, std::size_t) {
        self->after_write(e);
    });
}

void HttpSession::page(const Request& request, std::string_view path) {
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return send(text_response(http::status::method_not_allowed, "Method not allowed."));
    auto relative = path == "/" ? std::string("index.html") : bridge_detail::percent_decode(path.substr(1));
    auto found = find_web_asset(relative);
    if (!found) {
        if (path == "/") return send(with_policy(text_response(http::status::ok, kPlaceholderPage, "text/html; charset=utf-8")));
        return send(text_response(http::status::not_found, "Not found."));
    }
    auto encoding = request[http::field::accept_encoding];
    Response response{http::status::ok, 11};
    response.set(http::field::content_type, std::string(found->content_type));
    response.set(http::field::vary, "Accept-Encoding");
    response.set("X-Content-Type-Options", "nosniff");
    if (accepts_brotli(std::string_view(encoding.data(), encoding.size()))) {
        response.set(http::field::content_encoding, "br");
        response.body().assign(reinterpret_cast<const char*>(found->brotli.data()), found->brotli.size());
    } else {
        auto plain = brotli_decode(found->brotli);
        if (!plain) return send(text_response(http::status::internal_server_error, plain.error()));
        response.body() = std::move(*plain);
    }
    if (found->content_type.starts_with("text/html")) response = with_policy(std::move(response));
    send(std::move(response));
}

HttpSession::Response HttpSession::with_policy(Response response) {
    response.set("Content-Security-Policy", content_security_policy(bridge_.port));
    response.set(http::field::cache_control, "no-store");
    return response;
}

}  // namespace qp::platform
