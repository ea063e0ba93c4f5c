// Throw-away certificate authorities for HTTPS tests. Keys are made in memory when a test first asks for
// one and die with the process; nothing here is ever written next to the product or committed. The CA's
// certificate goes to a temporary file so that a client can be told to trust exactly that bundle.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace qp::fake_http {

class TestCertificateAuthority {
public:
    // The one test authority of this process, made on first use.
    static const TestCertificateAuthority& shared();
    // A fresh authority that no client trusts unless given its bundle: for the "unknown issuer" cases.
    static std::unique_ptr<TestCertificateAuthority> make();

    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // A PEM file holding only this authority's certificate (CurlClientOptions::ca_bundle).
    const std::filesystem::path& bundle() const { return bundle_; }
    // A server certificate issued by this authority for "localhost" and 127.0.0.1, and its key (PEM).
    const std::string& server_certificate() const { return server_certificate_; }
    const std::string& server_key() const { return server_key_; }

private:
    TestCertificateAuthority() = default;
    std::filesystem::path bundle_;
    std::string server_certificate_;
    std::string server_key_;
};

}  // namespace qp::fake_http
