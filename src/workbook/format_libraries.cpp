/*
 * Opens three C libraries by soname on first use, fills a table of function pointers for each from
 * its exported symbols, and keeps the outcome for the life of the process. The zip and expat
 * outcomes are each shared by two accessors: one answers with the table or an error text, the
 * other hands out the table without looking at the error. A caller therefore needs a successful
 * zip_library() or expat_library() before it relies on libzip() or libexpat(). The XLS library has
 * the checked form only.
 */
#include "workbook/format_libraries.hpp"

#include "common/shared_library.hpp"

namespace qp::workbook::detail {

namespace {

// The sonames the development packages link against; another major version would not have compiled the
// declarations the tables are typed by.
LoadedLibrary<ZipLibrary> open_zip() {
    // The compiler cannot check a symbol's name against the field it fills, so each pair must be
    // matched by eye. A call added to the table needs its own line here too.
    return load_library<ZipLibrary>("libzip.so.4", "the zip library", [](SharedLibrary& library, ZipLibrary& t) {
        library.resolve("zip_fdopen", t.fdopen);
        library.resolve("zip_discard", t.discard);
        library.resolve("zip_name_locate", t.name_locate);
        library.resolve("zip_fopen_index", t.fopen_index);
        library.resolve("zip_fread", t.fread);
        library.resolve("zip_fclose", t.fclose);
        library.resolve("zip_get_error", t.get_error);
        library.resolve("zip_file_get_error", t.file_get_error);
        library.resolve("zip_error_init_with_code", t.error_init_with_code);
        library.resolve("zip_error_strerror", t.error_strerror);
        library.resolve("zip_error_fini", t.error_fini);
    });
}

LoadedLibrary<ExpatLibrary> open_expat() {
    return load_library<ExpatLibrary>("libexpat.so.1", "the XML library", [](SharedLibrary& library, ExpatLibrary& t) {
        library.resolve("XML_ParserCreateNS", t.parser_create_ns);
        library.resolve("XML_ParserFree", t.parser_free);
        library.resolve("XML_SetUserData", t.set_user_data);
        library.resolve("XML_SetElementHandler", t.set_element_handler);
        library.resolve("XML_SetCharacterDataHandler", t.set_character_data_handler);
        library.resolve("XML_SetStartDoctypeDeclHandler", t.set_start_doctype_decl_handler);
        library.resolve("XML_SetEntityDeclHandler", t.set_entity_decl_handler);
        library.resolve("XML_SetParamEntityParsing", t.set_param_entity_parsing);
        library.resolve("XML_Parse", t.parse);
        library.resolve("XML_StopParser", t.stop_parser);
        library.resolve("XML_GetErrorCode", t.get_error_code);
        library.resolve("XML_ErrorString", t.error_string);
        library.resolve("XML_GetCurrentLineNumber", t.get_current_line_number);
    });
}

LoadedLibrary<FreexlLibrary> open_freexl() {
    return load_library<FreexlLibrary>("libfreexl.so.1", "the XLS library", [](SharedLibrary& library, FreexlLibrary& t) {
        library.resolve("freexl_open", t.open);
        library.resolve("freexl_close", t.close);
        library.resolve("freexl_get_info", t.get_info);
        library.resolve("freexl_select_active_worksheet", t.select_active_worksheet);
        library.resolve("freexl_worksheet_dimensions", t.worksheet_dimensions);
        library.resolve("freexl_get_cell_value", t.get_cell_value);
    });
}

// Never destroyed, like the libraries themselves.
const LoadedLibrary<ZipLibrary>& loaded_zip() {
    // The static runs the open once, even with several threads calling, and a failure is kept as
    // well: a later call gets the same error and does not try again.
    static const auto* once = new LoadedLibrary<ZipLibrary>(open_zip());
    return *once;
}

const LoadedLibrary<ExpatLibrary>& loaded_expat() {
    static const auto* once = new LoadedLibrary<ExpatLibrary>(open_expat());
    return *once;
}

}  // namespace

std::expected<const ZipLibrary*, std::string> zip_library() { return loaded_zip().answer(); }

std::expected<const ExpatLibrary*, std::string> expat_library() { return loaded_expat().answer(); }

std::expected<const FreexlLibrary*, std::string> freexl_library() {
    // The static sits here and not in a helper because no second accessor needs to share it.
    static const auto* once = new LoadedLibrary<FreexlLibrary>(open_freexl());
    return once->answer();
}

// Drops any error from the open, so a first call here would hide why the library is unusable.
const ZipLibrary& libzip() { return loaded_zip().table; }

const ExpatLibrary& libexpat() { return loaded_expat().table; }

}  // namespace qp::workbook::detail
