// build/fake-bot-api: the fake Bot API as a process, for scripts and end-to-end tests. See
// fake_bot_api.hpp for its routes and control interface.
#include <iostream>
#include <string>

#include "fakes/bot_api/fake_bot_api.hpp"

int main() {
    qp::fake_bot_api::FakeBotApi fake;
    std::cout << "port=" << fake.port() << std::endl;
    std::cout << "ca=" << qp::fake_http::TestCertificateAuthority::shared().bundle().string() << std::endl;
    // Serves until whoever started it closes its input (or kills it).
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
