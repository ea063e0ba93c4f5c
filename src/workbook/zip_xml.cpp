/*
 * Reads one named entry of a zip archive and pushes it through expat without holding the part in
 * memory. parse_entry joins the two halves: ZipArchive::stream inflates a chunk, XmlStream::feed
 * parses it, and expat's callbacks pass the events to the handler. After an event the handler may
 * say it is done, which aborts the parser, makes feed return false and so ends the inflation. The
 * libraries are reached through libzip() and libexpat() and are loaded by ZipArchive::open, so an
 * archive is opened before an XmlStream is made.
 */
#include "workbook/zip_xml.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "workbook/format_libraries.hpp"

namespace qp::workbook::detail {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

zip_int64_t locate(zip* archive, const std::string& name) {
    // The exact name is tried first, then a match ignoring case, as the name in a relationship may
    // differ from the entry's in case alone.
    const auto index = libzip().name_locate(archive, name.c_str(), 0);
    return index >= 0 ? index : libzip().name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
}

}  // namespace

std::unique_ptr<ZipArchive> ZipArchive::open(int fd, std::string& error) {
    // Every archive is read through the XML parser too, so both libraries are there once this succeeds.
    const auto zip_loaded = zip_library();
    const auto expat_loaded = expat_library();
    if (!zip_loaded || !expat_loaded) {
        ::close(fd);
        error = !zip_loaded ? zip_loaded.error() : expat_loaded.error();
        return nullptr;
    }
    int code = 0;
    // On success the archive owns fd; on failure it is still ours, hence the close below.
    zip* archive = libzip().fdopen(fd, ZIP_RDONLY, &code);
    if (archive == nullptr) {
        ::close(fd);
        zip_error_t reason;
        libzip().error_init_with_code(&reason, code);
        error = fmt::format("not a readable zip archive ({})", libzip().error_strerror(&reason));
        libzip().error_fini(&reason);
        return nullptr;
    }
    return std::unique_ptr<ZipArchive>(new ZipArchive(archive));
}

// discard closes the archive without writing anything back.
ZipArchive::~ZipArchive() { libzip().discard(archive_); }

bool ZipArchive::has(const std::string& name) const { return locate(archive_, name) >= 0; }

std::optional<DecodeError> ZipArchive::stream(const std::string& name,
                                              const std::function<bool(std::string_view)>& consume) {
    const auto index = locate(archive_, name);
    if (index < 0) return DecodeError{FailureKind::ReadFailed, fmt::format("the part {} is missing", name)};
    zip_file_t* file = libzip().fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        return DecodeError{FailureKind::ReadFailed,
                           fmt::format("the part {} cannot be opened ({})", name, libzip().error_strerror(libzip().get_error(archive_)))};
    }
    std::array<char, kChunkBytes> buffer;
    std::optional<DecodeError> failure;
    while (true) {
        const auto got = libzip().fread(file, buffer.data(), buffer.size());
        if (got < 0) {
            failure = DecodeError{FailureKind::ReadFailed,
                                  fmt::format("the part {} cannot be inflated ({})", name, libzip().error_strerror(libzip().file_get_error(file)))};
            break;
        }
        if (got == 0) break;
        inflated_ += static_cast<std::uint64_t>(got);
        // The count runs on across calls, so of two entries of 600 MiB the second one fails. It is
        // checked before consume sees the chunk.
        if (inflated_ > kMaxInflatedBytes) {
            failure = DecodeError{FailureKind::ReadFailed, "the workbook inflates past 1 GiB"};
            break;
        }
        // A stop asked for by consume is no failure; like the other breaks it still reaches
        // fclose.
        if (!consume(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) break;
    }
    libzip().fclose(file);
    return failure;
}

// expat joins namespace and local name with "|", which local_name relies on. The parser keeps this
// as its user data, so the object must stay at its address; copying is deleted.
XmlStream::XmlStream(XmlHandler& handler) : parser_(libexpat().parser_create_ns(nullptr, '|')), handler_(handler) {
    libexpat().set_user_data(parser_, this);
    libexpat().set_element_handler(parser_, &XmlStream::on_start, &XmlStream::on_end);
    libexpat().set_character_data_handler(parser_, &XmlStream::on_text);
    libexpat().set_start_doctype_decl_handler(parser_, &XmlStream::on_doctype);
    libexpat().set_entity_decl_handler(parser_, &XmlStream::on_entity);
    // Never read anything outside the document itself.
    libexpat().set_param_entity_parsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() { libexpat().parser_free(parser_); }

bool XmlStream::feed(std::string_view chunk, bool last) {
    if (!error_.empty()) return false;
    const auto status = libexpat().parse(parser_, chunk.data(), static_cast<int>(chunk.size()), last ? 1 : 0);
    if (status == XML_STATUS_OK) return !handler_.done();
    // Aborting from a callback also makes parse return an error status. A handler that is done, or
    // an error already set by a callback, therefore rules out the message about malformed XML.
    if (error_.empty() && !handler_.done()) {
        error_ = fmt::format("malformed XML at line {}: {}", libexpat().get_current_line_number(parser_),
                             libexpat().error_string(libexpat().get_error_code(parser_)));
    }
    return false;
}

void XmlStream::after_event() {
    if (handler_.done()) libexpat().stop_parser(parser_, XML_FALSE);
}

void XmlStream::on_start(void* self, const char* name, const char** attributes) {
    auto* stream = static_cast<XmlStream*>(self);
    stream->handler_.start(name, attributes);
    stream->after_event();
}

void XmlStream::on_end(void* self, const char* name) {
    auto* stream = static_cast<XmlStream*>(self);
    stream->handler_.end(name);
    stream->after_event();
}

void XmlStream::on_text(void* self, const char* text, int length) {
    auto* stream = static_cast<XmlStream*>(self);
    stream->handler_.text(std::string_view(text, static_cast<std::size_t>(length)));
    stream->after_event();
}

// A workbook part never needs a document type; one is the usual carrier of entity expansion attacks.
void XmlStream::on_doctype(void* self, const char*, const char*, const char*, int) {
    auto* stream = static_cast<XmlStream*>(self);
    // Setting error_ before the stop keeps feed from reporting the abort as malformed XML.
    stream->error_ = "the XML declares a document type";
    libexpat().stop_parser(stream->parser_, XML_FALSE);
}

void XmlStream::on_entity(void* self, const char*, int, const char*, int, const char*, const char*, const char*,
                          const char*) {
    auto* stream = static_cast<XmlStream*>(self);
    stream->error_ = "the XML declares an entity";
    libexpat().stop_parser(stream->parser_, XML_FALSE);
}

std::optional<DecodeError> parse_entry(ZipArchive& archive, const std::string& name, XmlHandler& handler,
                                       FailureKind kind) {
    XmlStream stream(handler);
    bool going = true;
    auto streamed = archive.stream(name, [&](std::string_view chunk) {
        going = stream.feed(chunk, false);
        return going;
    });
    if (streamed) return streamed;
    // The empty last chunk tells expat that the document is complete, so a truncated or empty part
    // is reported as malformed. It is left out when the handler stopped early, since the rest was
    // not read.
    if (going) going = stream.feed({}, true);
    if (!stream.error().empty()) return DecodeError{kind, fmt::format("{}: {}", name, stream.error())};
    return std::nullopt;
}

std::string_view local_name(std::string_view name) {
    // The last bar is the right one, as a local name cannot contain "|".
    const auto bar = name.rfind('|');
    return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

const char* attribute(const char** attributes, std::string_view name) {
    for (; attributes != nullptr && *attributes != nullptr; attributes += 2) {
        // The list alternates names and values, so the step is two. The pointer belongs to expat
        // and is valid only during the callback, so callers copy what they keep.
        if (name == attributes[0]) return attributes[1];
    }
    return nullptr;
}

const char* attribute_local(const char** attributes, std::string_view name) {
    for (; attributes != nullptr && *attributes != nullptr; attributes += 2) {
        if (local_name(attributes[0]) == name) return attributes[1];
    }
    return nullptr;
}

}  // namespace qp::workbook::detail
