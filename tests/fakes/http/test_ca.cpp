/*
 * Builds a small certificate chain with OpenSSL: a self-signed authority and one server
 * certificate for localhost signed by it. Certificates are filled in first, then given an issuer
 * and extensions, and signed last, because the signature covers all of that. The server's
 * certificate and key stay in memory as PEM text, while the authority's certificate goes to a
 * temporary file that is removed with the object. The authority's key is dropped when make()
 * returns, so no further certificate can be issued from it.
 */
#include "fakes/http/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

namespace qp::fake_http {

namespace {

// Turns OpenSSL's null or status results into an exception that names the failed step.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("the test certificate authority failed: ") + what);
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

// The value uses OpenSSL's configuration syntax. The context supplies both certificates, since
// "hash" is computed from the subject's public key and "keyid" is taken from the issuer's key
// identifier; both must already be set.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "an extension");
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext() stores a copy, so this one is freed, and before check() can throw.
    X509_EXTENSION_free(extension);
    check(added, "adding an extension");
}

// Leaves issuer, extensions and signature to the caller.
Certificate new_certificate(const char* common_name, EVP_PKEY* key) {
    Certificate certificate(X509_new(), &X509_free);
    check(certificate != nullptr, "a certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "a serial number");
    // With the top bit clear, the positive number fits in 16 bytes of DER without a leading zero:
    // 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Valid from an hour ago, so that a clock a little behind still accepts it, for thirty days.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("QuillPoster tests"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                               -1, 0);
    return certificate;
}

std::string pem_of(X509* certificate) {
    BIO* out = BIO_new(BIO_s_mem());
    check(PEM_write_bio_X509(out, certificate) == 1, "writing a certificate");
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    // The memory BIO owns the buffer, so the text is copied before the BIO is freed.
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(out);
    return text;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* out = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and loads without a password.
    check(PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(out);
    return text;
}

}  // namespace

std::unique_ptr<TestCertificateAuthority> TestCertificateAuthority::make() {
    auto ca_key = new_key();
    auto ca = new_certificate("QuillPoster throw-away test CA", ca_key.get());
    // Issuer and subject are the same name, as a self-signed root needs.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "signing the authority");

    auto server_key = new_key();
    auto server = new_certificate("localhost", server_key.get());
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "signing the server certificate");

    std::unique_ptr<TestCertificateAuthority> authority(new TestCertificateAuthority());
    authority->server_certificate_ = pem_of(server.get());
    authority->server_key_ = pem_of(server_key.get());
    std::string pattern = (std::filesystem::temp_directory_path() / "qp-test-ca-XXXXXX.pem").string();
    // mkstemps() replaces the X's in place; 4 is the length of the ".pem" suffix it must keep.
    const int fd = ::mkstemps(pattern.data(), 4);
    check(fd >= 0, "a temporary bundle file");
    ::close(fd);
    authority->bundle_ = pattern;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anyone gets its path.
    std::ofstream(authority->bundle_, std::ios::binary | std::ios::trunc) << pem_of(ca.get());
    return authority;
}

TestCertificateAuthority::~TestCertificateAuthority() {
    std::error_code ignored;
    // Empty when make() failed before the file existed; removal errors are ignored because a
    // destructor must not throw.
    if (!bundle_.empty()) std::filesystem::remove(bundle_, ignored);
}

const TestCertificateAuthority& TestCertificateAuthority::shared() {
    // Initialised once even when several threads ask together; a normal exit destroys it and so
    // removes the bundle.
    static const std::unique_ptr<TestCertificateAuthority> authority = make();
    return *authority;
}

}  // namespace qp::fake_http
