// libzip, expat and libfreexl, opened by the decoding child when it first reads a workbook instead of
// linked into the executable. Linked, they and what they pull in (libcrypto, libbz2) would be mapped by
// every process, an idle application among them, though only the child ever decodes a file. The headers
// give the types only.
#pragma once

#include <expat.h>
#include <freexl.h>
#include <zip.h>

#include <expected>
#include <string>

namespace qp::workbook::detail {

// The zip archive calls of the XLSX and ODS decoders.
struct ZipLibrary {
    decltype(&::zip_fdopen) fdopen;
    decltype(&::zip_discard) discard;
    decltype(&::zip_name_locate) name_locate;
    decltype(&::zip_fopen_index) fopen_index;
    decltype(&::zip_fread) fread;
    decltype(&::zip_fclose) fclose;
    decltype(&::zip_get_error) get_error;
    decltype(&::zip_file_get_error) file_get_error;
    decltype(&::zip_error_init_with_code) error_init_with_code;
    decltype(&::zip_error_strerror) error_strerror;
    decltype(&::zip_error_fini) error_fini;
};

// The streaming XML parser under both.
struct ExpatLibrary {
    decltype(&::XML_ParserCreateNS) parser_create_ns;
    decltype(&::XML_ParserFree) parser_free;
    decltype(&::XML_SetUserData) set_user_data;
    decltype(&::XML_SetElementHandler) set_element_handler;
    decltype(&::XML_SetCharacterDataHandler) set_character_data_handler;
    decltype(&::XML_SetStartDoctypeDeclHandler) set_start_doctype_decl_handler;
    decltype(&::XML_SetEntityDeclHandler) set_entity_decl_handler;
    decltype(&::XML_SetParamEntityParsing) set_param_entity_parsing;
    decltype(&::XML_Parse) parse;
    decltype(&::XML_StopParser) stop_parser;
    decltype(&::XML_GetErrorCode) get_error_code;
    decltype(&::XML_ErrorString) error_string;
    decltype(&::XML_GetCurrentLineNumber) get_current_line_number;
};

// The XLS (BIFF) decoder.
struct FreexlLibrary {
    decltype(&::freexl_open) open;
    decltype(&::freexl_close) close;
    decltype(&::freexl_get_info) get_info;
    decltype(&::freexl_select_active_worksheet) select_active_worksheet;
    decltype(&::freexl_worksheet_dimensions) worksheet_dimensions;
    decltype(&::freexl_get_cell_value) get_cell_value;
};

// Each opens its library at the first call and answers the same at every later one: the table, or why
// the library cannot serve, which the decoder reports as a workbook it cannot open.
std::expected<const ZipLibrary*, std::string> zip_library();
std::expected<const ExpatLibrary*, std::string> expat_library();
std::expected<const FreexlLibrary*, std::string> freexl_library();

// The libraries a successful call above opened, for code that holds something they made.
const ZipLibrary& libzip();
const ExpatLibrary& libexpat();

}  // namespace qp::workbook::detail
