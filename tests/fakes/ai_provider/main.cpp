// build/fake-ai-provider [--https]: the fake AI provider as a process, for Playwright and scripts. See
// fake_ai_provider.hpp for its routes and control interface.
#include <cstring>
#include <iostream>
#include <string>

#include "fakes/ai_provider/fake_ai_provider.hpp"

int main(int argc, char** argv) {
    const bool https = argc > 1 && std::strcmp(argv[1], "--https") == 0;
    std::unique_ptr<qp::fake_ai::FakeAiProvider> fake;
    if (https) {
        fake = std::make_unique<qp::fake_ai::FakeAiProvider>(qp::fake_http::TestCertificateAuthority::shared());
    } else {
        fake = std::make_unique<qp::fake_ai::FakeAiProvider>();
    }
    std::cout << "port=" << fake->port() << std::endl;
    if (https) std::cout << "ca=" << qp::fake_http::TestCertificateAuthority::shared().bundle().string() << std::endl;
    // Serves until whoever started it closes its input (or kills it).
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
