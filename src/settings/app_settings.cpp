/*
 * Turns a settings record into JSON through the shared write_record.
 */
#include "settings/app_settings.hpp"

namespace qp::settings {

Json to_json(const AppSettings& settings) { return write_record(settings); }

}  // namespace qp::settings
