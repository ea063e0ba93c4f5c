/*
 * Scripts the HTTPS listener's answers to the update check, while the plain listener keeps the one
 * fixed answer set at construction.
 */
#include "fakes/update_service/fake_update_service.hpp"

namespace qp::fake_update {

using fake_http::Reply;

FakeUpdateService::FakeUpdateService() : service_(fake_http::TestCertificateAuthority::shared()) {
    plain_.otherwise([](const fake_http::ReceivedRequest&) { return Reply::json(200, R"({"ok":true})"); });
}

std::string FakeUpdateService::check_url() const {
    return "https://localhost:" + std::to_string(port()) + kCheckPath;
}

void FakeUpdateService::answer(Reply reply) {
    service_.otherwise([reply](const fake_http::ReceivedRequest&) { return reply; });
    service_.on("GET", kCheckPath, reply);
}

void FakeUpdateService::redirect_through(int hops, Reply reply) {
    // With hops 2 the client goes from the check path to /hop1, then /hop2, which gives reply;
    // with hops 0 the check path redirects to itself, an endless loop in which reply is unused.
    service_.on("GET", kCheckPath, Reply::redirect(302, hops > 0 ? "/hop1" : kCheckPath));
    for (int hop = 1; hop <= hops; ++hop) {
        const std::string path = "/hop" + std::to_string(hop);
        if (hop == hops) {
            service_.on("GET", path, reply);
        } else {
            // Without a leading slash the client resolves the target against the current path, so
            // "hop2" from /hop1 becomes /hop2.
            service_.on("GET", path, Reply::redirect(302, "hop" + std::to_string(hop + 1)));
        }
    }
}

}  // namespace qp::fake_update
