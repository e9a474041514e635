#include "appdata/log.hpp"
#include "platform/folders.hpp"
#include "platform/random.hpp"
#include "store/install_id.hpp"
#include "support/test_support.hpp"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace fs = std::filesystem;

bool failingSource(void*, std::size_t) {
    return false;
}
bool zeroSource(void* out, std::size_t size) {
    std::memset(out, 0, size);
    return true;
}

// The form of a new identity: 8-4-4-4-12 lower-case hex, version 4, variant 10xx.
void expectNewIdentity(const std::string& id) {
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], '-') << id;
        else
            EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f')) << id;
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

class InstallIDTest : public ::testing::Test {
  protected:
    vt::test::TestFolders home;
    void SetUp() override { ASSERT_TRUE(vt::appdata::openLogFile(home.dir().file("test.log"))); }
    void TearDown() override { vt::appdata::closeLogFile(); }
    std::string file() const { return vt::platform::joinPath(home.dataFolder(), "install.id"); }
    // The identity over this test's file with the system's random source, or the one given.
    vt::store::InstallIdentity
    identity(vt::platform::RandomSource random = vt::platform::cryptoRandom) const {
        return vt::store::InstallIdentity(file(), std::move(random));
    }
    std::string log() const { return vt::test::readFile(home.dir().file("test.log")); }
};

TEST_F(InstallIDTest, FirstCallMakesAndStoresANewIdentity) {
    std::string id = identity().installID();
    expectNewIdentity(id);
    EXPECT_EQ(vt::test::readFile(file()), id);
#ifndef _WIN32 // (a Windows file takes its folder's access rules)
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::others_write, fs::perms::none);
#endif
    EXPECT_EQ(identity().installID(), id);
}

TEST_F(InstallIDTest, StoredContentOf36BytesAfterTrimmingIsUsedUnchanged) {
    const std::string valid = "0f1e2d3c-4b5a-4697-8877-665544332211";
    const std::string odd = "not-hex-but-thirty-six-bytes-long!!!";
    ASSERT_EQ(odd.size(), 36u);
    struct Case {
        std::string content, want;
    } cases[] = {{valid + "\n", valid},
                 {" \t" + valid + "\r\n", valid},
                 {"\xC2\xA0" + valid + "\xE3\x80\x80", valid},
                 {odd, odd}};
    for (const Case& c : cases) {
        vt::test::writeFile(file(), c.content);
        EXPECT_EQ(identity().installID(), c.want);
        EXPECT_EQ(vt::test::readFile(file()), c.content); // not rewritten
    }
}

TEST_F(InstallIDTest, ContentOfAnotherLengthIsReplaced) {
    const std::string valid = "0f1e2d3c-4b5a-4697-8877-665544332211";
    for (const std::string& content : {valid.substr(1), valid + "0", std::string(), std::string("\n\n")}) {
        vt::test::writeFile(file(), content);
        std::string id = identity().installID();
        expectNewIdentity(id);
        EXPECT_EQ(vt::test::readFile(file()), id);
    }
}

TEST_F(InstallIDTest, RandomSourceFailureGivesTheFixedIdentityAndWritesNothing) {
    EXPECT_EQ(identity(failingSource).installID(), "00000000-0000-4000-8000-000000000000");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(log().find("install id"), std::string::npos);
}

TEST_F(InstallIDTest, UnwritableFileLogsAndMakesAnotherIdentityEachCall) {
    fs::create_directories(file()); // a folder stands where the file should be
    std::string first = identity().installID(), second = identity().installID();
    expectNewIdentity(first);
    expectNewIdentity(second);
    EXPECT_NE(first, second);
    std::string text = log();
    EXPECT_NE(text.find("could not persist install id: rename " + file() + ".tmp " + file() + ": " +
                        vt::test::systemErrorText(vt::test::SystemError::isAFolder)),
              std::string::npos)
        << text;
}

TEST(UUIDForm, VersionAndVariantBitsAreSet) {
    struct Case {
        std::uint8_t fill;
        const char* want;
    } cases[] = {{0x00, "00000000-0000-4000-8000-000000000000"},
                 {0xFF, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
                 {0x5A, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"}};
    for (const Case& c : cases) {
        std::array<std::uint8_t, 16> bytes;
        bytes.fill(c.fill);
        EXPECT_EQ(vt::store::uuidFromBytes(bytes), c.want);
    }
    std::array<std::uint8_t, 16> counting{};
    for (std::size_t i = 0; i < counting.size(); ++i)
        counting[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(vt::store::uuidFromBytes(counting), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST_F(InstallIDTest, RandomIdentitiesDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::filesystem::remove(file());
        seen.insert(identity().installID());
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST_F(InstallIDTest, ZeroBytesFromTheSourceStillGiveAVersion4Identity) {
    EXPECT_EQ(identity(zeroSource).installID(), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(vt::test::readFile(file()), "00000000-0000-4000-8000-000000000000");
}

} // namespace
