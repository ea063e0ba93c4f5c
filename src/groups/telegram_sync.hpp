// Reading an account's groups, and a group's visible members, from Telegram and handing them to the
// directory's store. The Telegram side is only requests through the runtime; the records are built here,
// so the runtime stays free of the directory. Both syncs read everything first and store once: any
// failure before the store leaves the directory as it was.
#pragma once

#include <cstdint>

#include "common/result.hpp"
#include "db/database.hpp"
#include "groups/groups.hpp"
#include "logging/diagnostic_logger.hpp"
#include "platform/shell.hpp"
#include "telegram/telegram_service.hpp"

namespace qp::groups {

inline constexpr const char* kAccountNotReady = "GROUP_SYNC_ACCOUNT_NOT_READY";
inline constexpr const char* kResponseInvalid = "GROUP_SYNC_RESPONSE_INVALID";
inline constexpr const char* kMembersNotAvailable = "GROUP_MEMBERS_NOT_AVAILABLE";

// What a sync reaches: Telegram, the store, the diagnostic log and the page's events (may be null).
struct SyncServices {
    telegram::TelegramService telegram;
    db::Database database;
    logging::DiagnosticLogger logger;
    platform::EventSink* events = nullptr;
};

// The basic groups, supergroups and channels of the account's main chat list. Emits
// "telegram-group-sync-progress" after the 1st, 21st, 41st, ... chat and the last.
Result<GroupSyncSummary> sync_groups(const SyncServices& services, std::int64_t account_id);

// The members Telegram lets the account see, at most 10,000; each user is stored once even when
// Telegram lists it twice. Emits "telegram-group-member-sync-progress" after the 1st, 26th, 51st, ...
// entry and the last.
Result<GroupMemberSyncSummary> sync_group_members(const SyncServices& services, std::int64_t group_id);

}  // namespace qp::groups
