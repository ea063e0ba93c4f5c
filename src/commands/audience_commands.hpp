// The seven saved-audience commands. Every one runs inline on the command strand; the work is the
// audiences module's, the handlers only read the arguments and write the answer.
#pragma once

#include "audiences/saved_audience.hpp"
#include "common/result.hpp"

namespace qp::commands {

class Dispatcher;
class Record;

void register_audience_commands(Dispatcher& dispatcher);

// The `input` record of create and update: `name`, `description` and `rules` are required with their
// types; inside `rules` every key may be missing. Other keys are ignored.
Result<audiences::SavedAudienceInput> read_saved_audience_input(const Record& record);

}  // namespace qp::commands
