// The directory of the Telegram groups, supergroups and channels of the signed-in accounts.
#pragma once
