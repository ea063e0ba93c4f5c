#include "bots/bot_inner.hpp"

namespace qp::bots {

// The actions behind buttons are not run yet: a press is consumed without effect.
Status BotService::handle_callback_action(std::int64_t, const std::string&, const Json&) const { return ok(); }

}  // namespace qp::bots
