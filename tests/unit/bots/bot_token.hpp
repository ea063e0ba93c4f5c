// The shop bot's token that the fake Bot API knows; the service tests and the command tests sign in with it.
#pragma once

namespace qp::bots::test {

inline constexpr const char* kToken = "123456:AAbarTokenSecret0000001";

}  // namespace qp::bots::test
