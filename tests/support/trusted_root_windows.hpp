#pragma once
// An authority's certificate in the machine's Root store of Windows for the life of the object, so WinHTTP
// (which trusts that store only) accepts what the authority signs. The machine's store rather than the
// user's: adding to the user's asks the person at the screen. Wine's chain engine reads the store once a
// process, at the first certificate it checks: make the entry before any https request; one removed
// before the process ends is still trusted by it.
#include <string>
#include <vector>

namespace vt::test {

class TrustedRoot {
  public:
    explicit TrustedRoot(const std::string& certificatePem);
    ~TrustedRoot();
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;

  private:
    std::vector<unsigned char> der_;
};

} // namespace vt::test
