// The two containers of XLSX and ODS: a zip archive read entry by entry in chunks under one inflation
// cap, and streaming XML (expat) that refuses document types, so no entity can expand and no DTD is
// fetched. Used only by the decoding child.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "workbook/child_internal.hpp"

struct zip;
typedef struct XML_ParserStruct* XML_Parser;

namespace qp::workbook::detail {

class ZipArchive {
public:
    // Takes ownership of fd. Failure (not a zip archive, unreadable, or the zip or XML library cannot be
    // loaded): nullptr and the reason in error.
    static std::unique_ptr<ZipArchive> open(int fd, std::string& error);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool has(const std::string& name) const;

    // Inflates the entry in chunks and hands each to consume, which returns false to stop early.
    // The bytes of every entry of the archive count toward kMaxInflatedBytes as they come out,
    // whatever sizes the archive declares.
    std::optional<DecodeError> stream(const std::string& name, const std::function<bool(std::string_view)>& consume);

private:
    explicit ZipArchive(zip* archive) : archive_(archive) {}
    zip* archive_;
    std::uint64_t inflated_ = 0;
};

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    // Names are "namespace|local" for names in a namespace, else the bare name; attributes come as
    // expat gives them: name, value, name, value, ..., nullptr.
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view text) = 0;
    // True once the handler has what it needs (or met an error of its own): parsing stops.
    virtual bool done() const { return false; }
};

class XmlStream {
public:
    explicit XmlStream(XmlHandler& handler);
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // Parses the next chunk. Returns false when the document is malformed or declares a document
    // type, with error() saying why, and also once the handler is done, with no error.
    bool feed(std::string_view chunk, bool last);
    const std::string& error() const { return error_; }

private:
    static void on_start(void* self, const char* name, const char** attributes);
    static void on_end(void* self, const char* name);
    static void on_text(void* self, const char* text, int length);
    static void on_doctype(void* self, const char* name, const char* system_id, const char* public_id,
                           int has_internal_subset);
    static void on_entity(void* self, const char* name, int is_parameter, const char* value, int length,
                          const char* base, const char* system_id, const char* public_id, const char* notation);

    XML_Parser parser_;
    XmlHandler& handler_;
    std::string error_;
    void after_event();
};

// Streams one zip entry through an XML handler. Malformed XML or a document type is a failure of the
// given kind; a missing entry or a failed inflation is a read failure; stopping from the handler is
// no failure.
std::optional<DecodeError> parse_entry(ZipArchive& archive, const std::string& name, XmlHandler& handler,
                                       FailureKind kind);

// The part after "|" of an expat name, the whole name when it has none.
std::string_view local_name(std::string_view name);
// The value of the attribute whose full name (with namespace) is name, or nullptr.
const char* attribute(const char** attributes, std::string_view name);
// The value of the first attribute whose local name is name, or nullptr.
const char* attribute_local(const char** attributes, std::string_view name);

}  // namespace qp::workbook::detail
