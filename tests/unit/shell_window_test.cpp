// The window and the fatal message where no display can be opened: a log line each, and back to the
// caller, so start-up can end normally.
#include "appdata/log.hpp"
#include "shell/fatal.hpp"
#include "shell/window.hpp"
#include "support/test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <vector>

namespace {

// Hides every display from the toolkit for the life of the object.
class NoDisplay {
  public:
    NoDisplay() {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
            unsetenv(name);
        }
        setenv("GDK_BACKEND", "x11", 1); // no fall-back to a default Wayland socket
    }
    ~NoDisplay() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The messages of the log, without their date and time headers, split into lines.
std::vector<std::string> logMessages(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        constexpr size_t header = sizeof "2024/05/01 13:45:00 " - 1;
        lines.push_back(line.size() >= header && line[4] == '/' ? line.substr(header) : line);
    }
    return lines;
}

TEST(Fatal, WithoutADisplayWritesOnlyTheLogLineAndReturns) {
    vt::test::TestFolders home;
    NoDisplay noDisplay;
    // The message box's paragraphs are one line in the log, as every message is.
    const std::pair<std::string, std::string> cases[] = {
        {"Could not start the local server: bind: address already in use",
         "Could not start the local server: bind: address already in use"},
        {"first paragraph\n\nsecond paragraph", "first paragraph\\n\\nsecond paragraph"},
        {std::string("a zero \0 inside", 15), "a zero \\x00 inside"},
        {"not UTF-8: \xff\xfe", "not UTF-8: \\xff\\xfe"},
    };
    for (const auto& [message, logged] : cases) {
        std::string path = home.dir().file("fatal.log");
        ASSERT_TRUE(vt::appdata::openLogFile(path));
        vt::shell::fatal(message);
        vt::appdata::closeLogFile();
        std::string text = vt::test::readFile(path);
        EXPECT_NE(text.find(" FATAL: " + logged + "\n"), std::string::npos) << text;
        std::remove(path.c_str());
    }
}

TEST(OpenWindow, WithoutADisplayLogsTheHostLineThenTheFatalMessageAndReturns) {
    vt::test::TestFolders home;
    NoDisplay noDisplay;
    const std::string token = "0123456789abcdef0123456789abcdef";
    std::string path = home.dir().file("window.log");
    ASSERT_TRUE(vt::appdata::openLogFile(path));
    vt::bridge::DesktopSlot desktop;
    EXPECT_EQ(vt::shell::openWindow("http://127.0.0.1:45678/?t=" + token, "", desktop),
              vt::shell::WindowEnd::closed);
    EXPECT_EQ(desktop.current(), nullptr); // no window, so no chooser to offer
    vt::appdata::closeLogFile();

    std::string text = vt::test::readFile(path);
    std::vector<std::string> lines = logMessages(text);
    ASSERT_GE(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0].rfind("window host: ", 0), 0u) << text;
    EXPECT_EQ(lines[1], "FATAL: This build needs a graphical display and the WebKitGTK 4.1 web engine.\\n\\n"
                        "Install WebKitGTK 4.1 (the package libwebkit2gtk-4.1-0), then start Veltrino again "
                        "from a desktop session.")
        << text;
    EXPECT_EQ(text.find("webview navigating"), std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
}

} // namespace
