// The desktop routes against the real bridge server, with a stand-in for the window's desktop: the folder
// chooser's answers and refusals, and which file the file manager is asked to show.
#include "bridge/native_fixture.hpp"
#include "http/url.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vt::bridge::FolderChoice;
using vt::test::inJson;
using vt::test::writeFile;

// The window's desktop as the test sets it: one answer for every chooser, and a record of what was asked.
class RecordingDesktop final : public vt::bridge::Desktop {
  public:
    explicit RecordingDesktop(FolderChoice answer) : answer_(std::move(answer)) {}
    FolderChoice chooseFolder(const std::string& startFolder) override {
        std::lock_guard hold(m_);
        starts_.push_back(startFolder);
        return answer_;
    }
    std::string showInFolder(const std::string& file, const std::string& folder) override {
        std::lock_guard hold(m_);
        shown_.emplace_back(file, folder);
        return "";
    }
    std::vector<std::string> starts() {
        std::lock_guard hold(m_);
        return starts_;
    }
    std::vector<std::pair<std::string, std::string>> shown() {
        std::lock_guard hold(m_);
        return shown_;
    }

  private:
    std::mutex m_;
    FolderChoice answer_;
    std::vector<std::string> starts_;
    std::vector<std::pair<std::string, std::string>> shown_;
};

FolderChoice chosen(std::string folder) {
    return {FolderChoice::Outcome::chosen, std::move(folder), ""};
}

class DesktopRoutesTest : public vt::test::NativeRoutesTest {
  protected:
    std::shared_ptr<RecordingDesktop> attachDesktop(FolderChoice answer = {FolderChoice::Outcome::cancelled,
                                                                           "", ""}) {
        auto desktop = std::make_shared<RecordingDesktop>(std::move(answer));
        state().desktop.attach(desktop);
        return desktop;
    }
    void chooseSaveFolder(const std::string& folder) {
        auto chosen = state().settings.settingsGet();
        chosen.SaveDir = folder;
        ASSERT_EQ(state().settings.settingsSave(chosen).error(), "");
    }
    // A saved track: its file (named as saves name them) and its library entry.
    std::string addTrack(const std::string& id, const std::string& folder) {
        fs::create_directories(vt::test::fromUtf8(folder));
        const std::string path = vt::platform::joinPath(folder, "Song-" + id + ".mp3");
        writeFile(path, vt::test::patternBytes(2048));
        EXPECT_EQ("", state()
                          .library.libAdd({id, "Song " + id, "Pop", "", path, 2048, "2024-05-01T12:00:00Z"})
                          .error());
        return path;
    }
    bool infoOffersChooser() {
        auto info = vt::text::OrderedJson::parse(get("/native/info").body);
        return info.value("folderChooser", false);
    }
};

TEST_F(DesktopRoutesTest, WithoutAWindowNoChooserIsShownAndInfoSaysSo) {
    auto r = get("/native/choose");
    EXPECT_EQ(r.status, 501);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, "{\"error\":\"no folder chooser can be shown: Veltrino runs without its window\"}\n");
    EXPECT_FALSE(infoOffersChooser());

    attachDesktop();
    EXPECT_TRUE(infoOffersChooser());
    state().desktop.detach(); // the window closed
    EXPECT_FALSE(infoOffersChooser());
    EXPECT_EQ(get("/native/choose").status, 501);
}

TEST_F(DesktopRoutesTest, TheChooserOpensAtTheSaveFolderAndItsFolderIsGivenNotSaved) {
    const std::string saveFolder = home.dir().file("Saved here");
    chooseSaveFolder(saveFolder);
    const std::string picked = home.dir().file("Ann's Music ♪ 日本");
    fs::create_directories(vt::test::fromUtf8(picked));
    auto desktop = attachDesktop(chosen(picked));

    auto r = get("/native/choose");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"dir\":\"" + inJson(picked) + "\",\"ok\":true}\n");
    EXPECT_EQ(desktop->starts(), std::vector<std::string>{saveFolder});
    // Nothing is saved until the user presses Save.
    EXPECT_EQ(state().settings.settingsGet().SaveDir, saveFolder);
    EXPECT_EQ(vt::text::OrderedJson::parse(get("/native/info").body)["musicDir"], saveFolder);
}

TEST_F(DesktopRoutesTest, CancellingChangesNothing) {
    attachDesktop({FolderChoice::Outcome::cancelled, "", ""});
    auto r = get("/native/choose");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":false}\n");
    EXPECT_EQ(state().settings.settingsGet().SaveDir, "");
    EXPECT_FALSE(fs::exists(vt::test::fromUtf8(vt::platform::joinPath(dataFolder(), "settings.json"))));
}

TEST_F(DesktopRoutesTest, ABusyOrFailedChooserIsSaidSo) {
    attachDesktop({FolderChoice::Outcome::busy, "", ""});
    auto r = get("/native/choose");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, "{\"busy\":true,\"error\":\"a folder chooser is open already\"}\n");

    attachDesktop({FolderChoice::Outcome::failed, "", "the window has closed"});
    r = get("/native/choose");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"the window has closed\"}\n");
}

TEST_F(DesktopRoutesTest, AnAnswerThatIsNoFolderToSaveToIsRefused) {
    const std::string file = home.dir().file("a-file");
    writeFile(file, "x");
    const std::string folder = home.dir().file("folder");
    fs::create_directories(vt::test::fromUtf8(folder));
    struct Case {
        const char* what;
        std::string answer;
    };
    std::vector<Case> cases = {
        {"a file", file},
        {"nothing there", home.dir().file("missing")},
        {"a relative path", "folder"},
        {"an empty path", ""},
        {"a control character", vt::platform::joinPath(folder, "") + "a\nb"},
    };
#ifndef _WIN32
    // A name that is not UTF-8 would be kept with U+FFFD, another folder than the one chosen.
    const std::string latin1 = home.dir().file("caf\xe9");
    fs::create_directories(latin1);
    cases.push_back({"a name that is not UTF-8", latin1});
#endif
    // Where the system allows such a name (not Windows), the folder is there, and refused all the same.
    std::error_code noSuchName;
    fs::create_directories(vt::test::fromUtf8(vt::platform::joinPath(folder, "") + "a\nb"), noSuchName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        attachDesktop(chosen(c.answer));
        auto r = get("/native/choose");
        EXPECT_EQ(r.status, 422);
        EXPECT_EQ(r.body, "{\"error\":\"the chooser gave no folder that can be saved to\"}\n");
    }
}

TEST_F(DesktopRoutesTest, ShowInFolderAsksForTheSavedFileOfTheId) {
    // The save folder as typed, with a separator after it: the file is in it all the same.
    const std::string folder = home.dir().file("Live, 2024=x");
    chooseSaveFolder(vt::platform::joinPath(folder, ""));
    const std::string file = addTrack("t1", folder);
    addTrack("t2", folder);
    auto desktop = attachDesktop();

    auto r = get("/native/show?id=t1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"dir\":\"" + inJson(vt::platform::joinPath(folder, "")) + "\",\"file\":\"" +
                          inJson(file) + "\",\"ok\":true}\n");
    ASSERT_EQ(desktop->shown().size(), 1u);
    EXPECT_EQ(desktop->shown()[0].first, file);
    EXPECT_EQ(desktop->shown()[0].second, vt::platform::joinPath(folder, ""));
}

TEST_F(DesktopRoutesTest, ShowInFolderRefusesWhatIsNoSavedFileInTheSaveFolder) {
    const std::string elsewhere = home.dir().file("old save folder");
    addTrack("moved", elsewhere); // saved before the save folder changed
    const std::string gone = addTrack("gone", musicFolder());
    fs::remove(vt::test::fromUtf8(gone));
    const std::string inner = vt::platform::joinPath(musicFolder(), "inner");
    addTrack("deeper", inner);
    struct Case {
        std::string target;
        int status;
        std::string error;
    };
    std::vector<Case> cases = {
        {"/native/show?id=unknown", 404, "no saved track has that id"},
        {"/native/show", 404, "no saved track has that id"},
        {"/native/show?id=" + vt::http::escapeQueryValue(gone), 404, "no saved track has that id"},
        {"/native/show?id=gone", 404, "missing on disk"},
        {"/native/show?id=moved", 409, "the saved track is not in the save folder"},
        {"/native/show?id=deeper", 409, "the saved track is not in the save folder"},
    };
#ifndef _WIN32
    // A link planted in the save folder in place of the saved file.
    const std::string target = home.dir().file("secret");
    writeFile(target, "x");
    const std::string linked = addTrack("linked", musicFolder());
    fs::remove(linked);
    fs::create_symlink(target, linked);
    cases.push_back({"/native/show?id=linked", 409, "the saved track is not a regular file"});
    // A folder where the file was.
    const std::string folded = addTrack("folded", musicFolder());
    fs::remove(folded);
    fs::create_directories(folded);
    cases.push_back({"/native/show?id=folded", 409, "the saved track is not a regular file"});
#endif
    auto desktop = attachDesktop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n");
    }
    EXPECT_TRUE(desktop->shown().empty());
}

// A save folder not named from the root ("--help", made under the working folder) never reaches the
// file manager, as with Open folder.
TEST_F(DesktopRoutesTest, ShowInFolderRefusesASaveFolderNotNamedFromTheRoot) {
    const fs::path working = fs::current_path();
    fs::current_path(vt::test::fromUtf8(home.dir().file("")));
    chooseSaveFolder("--help");
    addTrack("t1", "--help");
    auto desktop = attachDesktop();
    auto r = get("/native/show?id=t1");
    fs::current_path(working);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"open folder --help: not an absolute path\"}\n");
    EXPECT_TRUE(desktop->shown().empty());
}

} // namespace
