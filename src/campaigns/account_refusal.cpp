#include "campaigns/account_refusal.hpp"

#include <array>
#include <utility>

namespace qp::campaigns {

namespace {

constexpr AccountProblem kNotConnected = "is not connected";
constexpr AccountProblem kNotSignedIn = "is not signed in";
constexpr AccountProblem kGone = "is no longer available";

// Every refusal of the Telegram runtime that speaks of the account, never of the recipient. The texts are
// matched whole: a recipient's own failure ("USER_PRIVACY_RESTRICTED", "INPUT_USER_DEACTIVATED") must never
// hold the campaign.
constexpr std::array<std::pair<std::string_view, AccountProblem>, 4> kAccountRefusals{{
    // The account has no TDLib client: logged out, removed, or its client closed.
    {"The Telegram account is not connected to TDLib. Reconnect it first.", kNotConnected},
    {"Telegram account is not connected to TDLib.", kNotConnected},
    // TDLib answers 401 while a restored session has not signed in yet.
    {"CONTACT_SYNC_FAILED:Unauthorized", kNotSignedIn},
    {telegram::kAccountNotFound, kGone},
}};

}  // namespace

std::optional<AccountProblem> account_refusal(std::string_view delivery_error) {
    for (const auto& [text, problem] : kAccountRefusals) {
        if (delivery_error == text) return problem;
    }
    return std::nullopt;
}

std::optional<AccountProblem> account_state_problem(const telegram::TelegramAccount& account) {
    if (account.authorization_state != "ready") return kNotSignedIn;
    // "updating" is a connected client catching up; requests go through.
    if (account.connection_state != "connected" && account.connection_state != "updating") return kNotConnected;
    return std::nullopt;
}

std::string account_pause_text(std::string_view account_label, AccountProblem problem) {
    std::string text = "Telegram account ";
    text.append(account_label).append(" ").append(problem).append("; the campaign is paused.");
    return text;
}

}  // namespace qp::campaigns
