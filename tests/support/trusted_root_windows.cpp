#include "support/trusted_root_windows.hpp"

#include <windows.h>
// (after windows.h, whose types it uses)
#include <wincrypt.h>

#include <stdexcept>

namespace vt::test {

namespace {

struct Store {
    Store()
        : handle(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root")) {
        if (!handle) throw std::runtime_error("cannot open the machine's Root store");
    }
    // Written through at once: a registry store may otherwise keep the change until it is closed.
    ~Store() {
        CertControlStore(handle, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        CertCloseStore(handle, 0);
    }
    HCERTSTORE handle;
};

} // namespace

TrustedRoot::TrustedRoot(const std::string& certificatePem) {
    DWORD size = 0;
    const DWORD length = static_cast<DWORD>(certificatePem.size());
    if (!CryptStringToBinaryA(certificatePem.c_str(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
        throw std::runtime_error("not a PEM certificate");
    der_.resize(size);
    CryptStringToBinaryA(certificatePem.c_str(), length, CRYPT_STRING_BASE64HEADER, der_.data(), &size,
                         nullptr, nullptr);
    Store store;
    if (!CertAddEncodedCertificateToStore(store.handle, X509_ASN_ENCODING, der_.data(), size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        throw std::runtime_error("cannot add the authority to the Root store");
}

TrustedRoot::~TrustedRoot() {
    Store store;
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
    if (!certificate) return;
    // The store's own copy of the same certificate is the one to delete (deleting frees the context).
    if (PCCERT_CONTEXT stored = CertFindCertificateInStore(store.handle, X509_ASN_ENCODING, 0,
                                                           CERT_FIND_EXISTING, certificate, nullptr))
        CertDeleteCertificateFromStore(stored);
    CertFreeCertificateContext(certificate);
}

} // namespace vt::test
