/*
 * Builds X.509 certificates in memory with OpenSSL: a self-signed authority, and server
 * certificates signed with that authority's key, both handed out as PEM text. The constructor and
 * issue() go through the same order of steps: fresh key, basic fields, extensions, signature, PEM.
 * The signature has to come last because it covers the fields and extensions set before it. A
 * failed step throws through check(), and the owning pointers then release whatever had been made.
 */
#include "support/test_authority.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdint>
#include <stdexcept>

namespace vt::test {

namespace {

// The free function is a template argument, so the deleter carries no state and the pointer types
// below are tied to their matching OpenSSL release call.
template <auto Free> struct Freer {
    template <class T> void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;

void check(bool ok, const char* step) {
    if (!ok) throw std::runtime_error(std::string("cannot make a test certificate: ") + step);
}

// Elliptic-curve keys: made in a moment, so every test can have fresh ones.
Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

bool isIPAddress(const std::string& name) {
    // Sixteen bytes hold an IPv6 address, the longer of the two forms. The parsed bytes are
    // dropped, as just the return value matters.
    unsigned char out[16];
    return inet_pton(AF_INET, name.c_str(), out) == 1 || inet_pton(AF_INET6, name.c_str(), out) == 1;
}

// The parts every certificate has; `issuer` null means the certificate signs itself.
Certificate newCertificate(EVP_PKEY* key, const std::string& commonName, Validity validity, X509* issuer) {
    Certificate cert(X509_new());
    check(cert != nullptr, "certificate");
    std::uint64_t serial = 0;
    check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
    X509_NAME* subject = X509_get_subject_name(cert.get());
    // Version numbers count from zero, so 2 means X.509 v3, which extensions require. The shift
    // clears the serial's top bit, keeping it within 63 bits. Times are offsets from now: the
    // defaults run from one hour ago to 24 hours ahead. The subject pointer refers into the
    // certificate, and the common name must be added before the issuer name is copied, or a
    // self-signed certificate would get an empty issuer.
    check(X509_set_version(cert.get(), 2) == 1 &&
              ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.from.count()) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.until.count()) != nullptr &&
              X509_set_pubkey(cert.get(), key) == 1 &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                         0) == 1 &&
              X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject) == 1,
          "fields");
    return cert;
}

// Parses value in OpenSSL's configuration syntax. The context supplies the certificates from which
// "hash" and "keyid:always" are computed, so the public key must already be set.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // The certificate takes its own copy, so the local owner still frees the parsed extension; -1
    // appends it at the end.
    check(extension && X509_add_ext(cert, extension.get(), -1) == 1, "extension");
}

template <class Write> std::string toPem(Write write) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && write(bio.get()) == 1, "PEM");
    char* data = nullptr;
    // The data pointer refers to memory the BIO owns, so the text is copied out before the BIO is
    // freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificateText(X509* cert) {
    return toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

} // namespace

// The PEM text is kept beside the certificate so that certificatePem() can return a reference to
// it.
struct TestAuthority::Keys {
    Key key;
    Certificate certificate;
    std::string pem;
};

TestAuthority::TestAuthority(const std::string& commonName) : keys_(new Keys) {
    keys_->key = newKey();
    keys_->certificate = newCertificate(keys_->key.get(), commonName, Validity{}, nullptr);
    X509* cert = keys_->certificate.get();
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // issue() copies this identifier into its certificates through "keyid:always", which fails
    // when the issuer has none.
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size, not 1, on success.
    check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "signature");
    keys_->pem = certificateText(cert);
}

// Defined here, where Keys is complete, because unique_ptr needs the full type to delete it.
TestAuthority::~TestAuthority() = default;

const std::string& TestAuthority::certificatePem() const {
    return keys_->pem;
}

ServerIdentity TestAuthority::issue(const std::vector<std::string>& names, Validity validity) const {
    // Must precede names.front(), which is undefined on an empty vector.
    check(!names.empty(), "names");
    Key key = newKey();
    X509* issuer = keys_->certificate.get();
    Certificate cert = newCertificate(key.get(), names.front(), validity, issuer);
    std::string alternativeNames;
    for (const std::string& name : names) {
        if (!alternativeNames.empty()) alternativeNames += ',';
        alternativeNames += (isIPAddress(name) ? "IP:" : "DNS:") + name;
    }
    addExtension(cert.get(), issuer, NID_basic_constraints, "CA:FALSE");
    addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), issuer, NID_subject_alt_name, alternativeNames);
    addExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    // The certificate holds the server's public key but is signed with the authority's private
    // key.
    check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "signature");
    // With no cipher given, the private key is written as unencrypted PEM.
    return ServerIdentity{certificateText(cert.get()), toPem([&](BIO* bio) {
                              return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr,
                                                              nullptr);
                          })};
}

} // namespace vt::test
