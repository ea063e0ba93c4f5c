// The AI settings and provider records: get_ai_settings, save_ai_settings, list_ai_providers and
// remove_ai_provider on the command strand; save_ai_provider and test_ai_provider answer when their
// connection test ends, without holding any thread while it runs.
#pragma once

#include "ai/ai_settings.hpp"
#include "ai/provider_records.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"

namespace qp::commands {

void register_ai_commands(Dispatcher& dispatcher);

// The `settings` record: three flags required, the provider choices may be missing or null.
Result<ai::AiSettings> decode_ai_settings(const Json& value);
// The `input` record: an object of the eight members, or an array of the eight values in order.
Result<ai::AiProviderInput> decode_provider_input(const Json& value);

}  // namespace qp::commands
