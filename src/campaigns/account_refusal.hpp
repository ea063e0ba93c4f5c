// Refusals that concern the sending account rather than the recipient: the account is signed out,
// not connected, not ready or gone. None of them reached Telegram, so the recipient was not tried;
// the campaign pauses until the operator has the account back instead of failing its whole list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "telegram/account_store.hpp"

namespace qp::campaigns {

// What is wrong with the account, as the campaign log says it: "is not connected", "is not signed in".
using AccountProblem = std::string_view;

// The problem a delivery error names, when the error is one of the account-level refusals; nothing for
// every other error (those stay the recipient's outcome).
std::optional<AccountProblem> account_refusal(std::string_view delivery_error);

// The problem the stored account state shows before anything is sent, as start checks it: signed in
// ("ready") and connected, or a reason to hold the campaign.
std::optional<AccountProblem> account_state_problem(const telegram::TelegramAccount& account);

// The log line of the pause: "Telegram account Sales is not connected; the campaign is paused."
std::string account_pause_text(std::string_view account_label, AccountProblem problem);

}  // namespace qp::campaigns
