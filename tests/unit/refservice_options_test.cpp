// The service's command line.
#include "refservice/options.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace rs = vt::refservice;

TEST(Options, DefaultsPutTheDataUnderTheTemporaryFolder) {
    vt::test::TestFolders home;
    vt::test::ScopedEnv tmp("TMPDIR", home.tmp().c_str());
    auto p = rs::parseOptions({});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.port, 8787);
    EXPECT_EQ(p.options.renderSeconds, 8);
    EXPECT_EQ(p.options.downloadRate, 0);
    EXPECT_EQ(p.options.dataDir, home.tmp() + "/veltrino-service");
    EXPECT_EQ(p.options.latest, "1.0.0");
    EXPECT_FALSE(p.options.url.empty());
    EXPECT_FALSE(p.options.notes.empty());
}

TEST(Options, ReadsEveryFlagInBothForms) {
    auto p = rs::parseOptions({"--port", "0", "--data=/srv/v", "--render-seconds", "1", "--latest=1.4.0",
                               "--download-rate=65536", "--url", "https://x.test/dl", "--notes",
                               "New --flags: a=b"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.port, 0);
    EXPECT_EQ(p.options.dataDir, "/srv/v");
    EXPECT_EQ(p.options.renderSeconds, 1);
    EXPECT_EQ(p.options.downloadRate, 65536);
    EXPECT_EQ(p.options.latest, "1.4.0");
    EXPECT_EQ(p.options.url, "https://x.test/dl");
    EXPECT_EQ(p.options.notes, "New --flags: a=b");
    EXPECT_TRUE(rs::parseOptions({"--help"}).options.help);
    EXPECT_TRUE(p.options.downloadRanges);
    EXPECT_EQ(p.options.cutDownloadsAfter, 0);
    EXPECT_TRUE(p.options.refusedDownloads.empty());

    auto faults = rs::parseOptions(
        {"--download-ranges", "off", "--cut-downloads-after=40000", "--refuse-downloads", "3,17,2"});
    ASSERT_EQ(faults.error, "");
    EXPECT_FALSE(faults.options.downloadRanges);
    EXPECT_EQ(faults.options.cutDownloadsAfter, 40000);
    EXPECT_EQ(faults.options.refusedDownloads, (std::vector<std::int64_t>{3, 17, 2}));
}

TEST(Options, RefusesBadCommandLines) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--port", "http"}, "--port must be a number from 0 to 65535"},
        {{"--port=70000"}, "--port must be a number from 0 to 65535"},
        {{"--port", "-1"}, "--port must be a number from 0 to 65535"},
        {{"--render-seconds", "1.5"}, "--render-seconds must be a number from 0 to 3600"},
        {{"--download-rate", "fast"}, "--download-rate must be a number of bytes from 0 to 1000000000"},
        {{"--download-rate=-5"}, "--download-rate must be a number of bytes from 0 to 1000000000"},
        {{"--download-ranges", "yes"}, "--download-ranges must be on or off"},
        {{"--cut-downloads-after", "-1"},
         "--cut-downloads-after must be a number of bytes from 0 to 1000000000"},
        {{"--refuse-downloads", "3,,4"}, "--refuse-downloads must be track ids separated by commas"},
        {{"--refuse-downloads", "x"}, "--refuse-downloads must be track ids separated by commas"},
        {{"--port"}, "--port needs a value"},
        {{"--data="}, "--data needs a folder"},
        {{"--host", "0.0.0.0"}, "unknown option --host"},
        {{"serve"}, "unknown option serve"},
    };
    for (const auto& [args, error] : cases)
        EXPECT_EQ(rs::parseOptions(args).error, error) << args.front();
}
