#include "workbook/zip_xml.hpp"

#include <expat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace qp::workbook::detail {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

zip_int64_t locate(zip* archive, const std::string& name) {
    const auto index = zip_name_locate(archive, name.c_str(), 0);
    return index >= 0 ? index : zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
}

}  // namespace

std::unique_ptr<ZipArchive> ZipArchive::open(int fd, std::string& error) {
    int code = 0;
    zip* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (archive == nullptr) {
        ::close(fd);
        zip_error_t reason;
        zip_error_init_with_code(&reason, code);
        error = fmt::format("not a readable zip archive ({})", zip_error_strerror(&reason));
        zip_error_fini(&reason);
        return nullptr;
    }
    return std::unique_ptr<ZipArchive>(new ZipArchive(archive));
}

ZipArchive::~ZipArchive() { zip_discard(archive_); }

bool ZipArchive::has(const std::string& name) const { return locate(archive_, name) >= 0; }

std::optional<DecodeError> ZipArchive::stream(const std::string& name,
                                              const std::function<bool(std::string_view)>& consume) {
    const auto index = locate(archive_, name);
    if (index < 0) return DecodeError{FailureKind::ReadFailed, fmt::format("the part {} is missing", name)};
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        return DecodeError{FailureKind::ReadFailed,
                           fmt::format("the part {} cannot be opened ({})", name, zip_error_strerror(zip_get_error(archive_)))};
    }
    std::array<char, kChunkBytes> buffer;
    std::optional<DecodeError> failure;
    while (true) {
        const auto got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) {
            failure = DecodeError{FailureKind::ReadFailed,
                                  fmt::format("the part {} cannot be inflated ({})", name, zip_error_strerror(zip_file_get_error(file)))};
            break;
        }
        if (got == 0) break;
        inflated_ += static_cast<std::uint64_t>(got);
        if (inflated_ > kMaxInflatedBytes) {
            failure = DecodeError{FailureKind::ReadFailed, "the workbook inflates past 1 GiB"};
            break;
        }
        if (!consume(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) break;
    }
    zip_fclose(file);
    return failure;
}

XmlStream::XmlStream(XmlHandler& handler) : parser_(XML_ParserCreateNS(nullptr, '|')), handler_(handler) {
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlStream::on_start, &XmlStream::on_end);
    XML_SetCharacterDataHandler(parser_, &XmlStream::on_text);
    XML_SetStartDoctypeDeclHandler(parser_, &XmlStream::on_doctype);
    XML_SetEntityDeclHandler(parser_, &XmlStream::on_entity);
    // Never read anything outside the document itself.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

XmlStream::~XmlStream() { XML_ParserFree(parser_); }

bool XmlStream::feed(std::string_view chunk, bool last) {
    if (!error_.empty()) return false;
    const auto status = XML_Parse(parser_, chunk.data(), static_cast<int>(chunk.size()), last ? 1 : 0);
    if (status == XML_STATUS_OK) return !handler_.done();
    if (error_.empty() && !handler_.done()) {
        error_ = fmt::format("malformed XML at line {}: {}", XML_GetCurrentLineNumber(parser_),
                             XML_ErrorString(XML_GetErrorCode(parser_)));
    }
    return false;
}

void XmlStream::after_event() {
    if (handler_.done()) XML_StopParser(parser_, XML_FALSE);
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
    stream->error_ = "the XML declares a document type";
    XML_StopParser(stream->parser_, XML_FALSE);
}

void XmlStream::on_entity(void* self, const char*, int, const char*, int, const char*, const char*, const char*,
                          const char*) {
    auto* stream = static_cast<XmlStream*>(self);
    stream->error_ = "the XML declares an entity";
    XML_StopParser(stream->parser_, XML_FALSE);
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
    if (going) going = stream.feed({}, true);
    if (!stream.error().empty()) return DecodeError{kind, fmt::format("{}: {}", name, stream.error())};
    return std::nullopt;
}

std::string_view local_name(std::string_view name) {
    const auto bar = name.rfind('|');
    return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

const char* attribute(const char** attributes, std::string_view name) {
    for (; attributes != nullptr && *attributes != nullptr; attributes += 2) {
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
