#pragma once
// Certificates made while the test runs, so no private key is ever kept in the tree: an authority of the
// test's own, trusted by nobody but the client a test hands its certificate to, and server certificates
// it signs for chosen names and validity periods.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vt::test {

struct ServerIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

// When a certificate is valid, in seconds from now (negative: in the past).
struct Validity {
    std::chrono::seconds from{-3600};
    std::chrono::seconds until{24 * 3600};
};

class TestAuthority {
  public:
    explicit TestAuthority(const std::string& commonName);
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    const std::string& certificatePem() const;
    // A server certificate for these names (an entry that reads as an IP address is named as one).
    ServerIdentity issue(const std::vector<std::string>& names, Validity validity = {}) const;

  private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
};

} // namespace vt::test
