// The per-user folders follow the variables that name them, as the platform's rules read them.
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using vt::platform::joinPath;

// An environment of these variables alone.
vt::platform::EnvironmentReader environment(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) {
        auto found = variables.find(name);
        return found == variables.end() ? std::string() : found->second;
    };
}

TEST(Folders, AnAbsolutePathNamesItsPlaceFromTheRoot) {
#ifdef _WIN32
    const std::vector<std::string> absolute = {"C:\\Users\\Ann", "c:/music", "D:\\", "\\\\server\\share\\x"};
    const std::vector<std::string> relative = {
        "Music", "C:music",     "\\music", "/music", "--help", "-a", "https://evil.example/x",
        "",      "\\\\?\\C:\\x"};
#else
    const std::vector<std::string> absolute = {"/", "/home/ann/Music", "//host/x"};
    const std::vector<std::string> relative = {"Music", "./Music", "--help", "-a", "https://evil.example/x",
                                               "",      "~/Music"};
#endif
    for (const std::string& path : absolute)
        EXPECT_TRUE(vt::platform::isAbsolutePath(path)) << path;
    for (const std::string& path : relative)
        EXPECT_FALSE(vt::platform::isAbsolutePath(path)) << path;
}

TEST(Folders, FollowTheirVariables) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::string config, home, music;
    };
#ifdef _WIN32
    const std::vector<Case> cases = {
        {"both set",
         {{"APPDATA", "C:\\Users\\Ann\\AppData\\Roaming"}, {"USERPROFILE", "C:\\Users\\Ann"}},
         "C:\\Users\\Ann\\AppData\\Roaming",
         "C:\\Users\\Ann",
         "C:\\Users\\Ann\\Music"},
        {"no profile", {{"APPDATA", "C:\\Roaming"}}, "C:\\Roaming", "", ""},
        {"nothing set", {}, "", "", ""},
    };
#else
    const std::vector<Case> cases = {
        {"both set",
         {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/ann"}},
         "/cfg",
         "/home/ann",
         "/home/ann/Music"},
        {"no configuration variable",
         {{"HOME", "/home/ann"}},
         "/home/ann/.config",
         "/home/ann",
         "/home/ann/Music"},
        {"a relative configuration folder is ignored",
         {{"XDG_CONFIG_HOME", "relative/cfg"}, {"HOME", "/home/ann"}},
         "/home/ann/.config",
         "/home/ann",
         "/home/ann/Music"},
        {"an absolute one without a home", {{"XDG_CONFIG_HOME", "/cfg"}}, "/cfg", "", ""},
        {"nothing set", {}, "", "", ""},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = environment(c.variables);
        EXPECT_EQ(vt::platform::configDir(env), c.config);
        EXPECT_EQ(vt::platform::homeDir(env), c.home);
        EXPECT_EQ(vt::platform::musicFolder(env), c.music);
    }
}

} // namespace
