// Where both window backends put a centred window and the web engine's profile.
#include "shell/window_layout.hpp"

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

using vt::shell::centredOffset;
using vt::shell::WindowOptions;

TEST(WindowLayout, CentresRoundingTowardsMinusInfinity) {
    struct Case {
        int space, length, offset;
    };
    const Case cases[] = {
        {1920, 1180, 370}, // the program's window on a common screen
        {1921, 1180, 370}, // an odd spare pixel goes to the right
        {1180, 1180, 0},   // exactly as wide
        {1000, 1181, -91}, // wider than the screen: -90.5 rounds down, never towards zero
        {1000, 1180, -90},
    };
    for (const Case& c : cases)
        EXPECT_EQ(centredOffset(c.space, c.length), c.offset) << c.space << " " << c.length;
}

TEST(WindowLayout, ProfileIsTheOptionsFolderElseNamedAfterTheProgramInTheConfigurationFolder) {
    vt::test::TestFolders home;
    const std::string program = vt::platform::programFileName();
#ifdef _WIN32
    EXPECT_TRUE(program.ends_with(".exe")) << program; // the name the runtime's profile has always had
#endif
    WindowOptions options;
    EXPECT_EQ(vt::shell::webProfileFolder(options, home.config()),
              vt::platform::joinPath(home.config(), program));
    // No configuration folder to be found: the temporary folder.
    EXPECT_EQ(vt::shell::webProfileFolder(options, ""),
              vt::platform::joinPath(vt::platform::tempDir(), program));
    options.dataPath = home.dir().file("profile");
    EXPECT_EQ(vt::shell::webProfileFolder(options, home.config()), home.dir().file("profile"));
}

} // namespace
