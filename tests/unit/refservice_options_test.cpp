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
}

TEST(Options, RefusesBadCommandLines) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--port", "http"}, "--port must be a number from 0 to 65535"},
        {{"--port=70000"}, "--port must be a number from 0 to 65535"},
        {{"--port", "-1"}, "--port must be a number from 0 to 65535"},
        {{"--render-seconds", "1.5"}, "--render-seconds must be a number from 0 to 3600"},
        {{"--download-rate", "fast"}, "--download-rate must be a number of bytes from 0 to 1000000000"},
        {{"--download-rate=-5"}, "--download-rate must be a number of bytes from 0 to 1000000000"},
        {{"--port"}, "--port needs a value"},
        {{"--data="}, "--data needs a folder"},
        {{"--host", "0.0.0.0"}, "unknown option --host"},
        {{"serve"}, "unknown option serve"},
    };
    for (const auto& [args, error] : cases)
        EXPECT_EQ(rs::parseOptions(args).error, error) << args.front();
}
