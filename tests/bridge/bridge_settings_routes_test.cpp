// The settings, info and update routes against the real bridge server and a fake service.
#include "bridge/native_fixture.hpp"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using vt::test::NativeRoutesTest;
using vt::test::readFile;

// The exact bytes of a settings reply: keys in a fixed order, no spaces, one newline at the end.
// The folder goes through inJson because the backslashes of a Windows path arrive doubled.
std::string settingsReply(const std::string& dir, int volume, bool autoSave, bool checkOnUp) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    return "{\"saveDir\":\"" + vt::test::inJson(dir) + "\",\"volume\":" + std::to_string(volume) +
           ",\"autoSave\":" + flag(autoSave) + ",\"checkOnUp\":" + flag(checkOnUp) + "}\n";
}

class SettingsRoutesTest : public NativeRoutesTest {
  protected:
    // The body goes out as given, so malformed JSON reaches the route too.
    vt::test::Reply post(const std::string& body) { return send("POST", "/native/settings", {}, body); }
    std::string settingsFile() const { return vt::platform::joinPath(dataFolder(), "settings.json"); }
};

TEST_F(SettingsRoutesTest, PostOfAllFourReplacesThemAndWritesTheFile) {
    const std::string dir = home.dir().file("mine");
    auto r = post("{\"saveDir\":\"" + vt::test::inJson(dir) +
                  "\",\"volume\":70,\"autoSave\":true,\"checkOnUp\":false}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, settingsReply(dir, 70, true, false));
    // On disk the same four values are indented by two spaces and have no newline at the end, so
    // settingsReply can't serve for this comparison.
    EXPECT_EQ(readFile(settingsFile()),
              "{\n  \"saveDir\": \"" + vt::test::inJson(dir) +
                  "\",\n  \"volume\": 70,\n  \"autoSave\": true,\n  \"checkOnUp\": false\n}");
    EXPECT_EQ(get("/native/settings").body, settingsReply(dir, 70, true, false));
}

// A post is a replacement, not a merge: a key left out becomes empty, zero or false, neither its
// earlier value nor the default. So {"volume":30} after a full set gives an empty folder, 30,
// false, false.
TEST_F(SettingsRoutesTest, PostReplacesAllFourEvenWhenKeysAreMissing) {
    struct Case {
        std::string body;
        int volume;
        bool autoSave;
    };
    // A volume out of range becomes 100 on either side: 150 gives 100, and so does -5, which a
    // clamp would turn into 0. A missing volume is 0, which is in range and stays. null counts as
    // an empty object, and unknown keys are skipped. Only the first JSON value is read, so text
    // after it does no harm, even when it runs past 64 KiB.
    const Case cases[] = {
        {"{\"volume\":150}", 100, false},
        {"{\"volume\":-5}", 100, false},
        {"{\"volume\":0,\"autoSave\":true}", 0, true},
        {"null", 0, false},
        {"{}", 0, false},
        {"{\"volume\":30,\"other\":[1,{\"x\":\"y\"}]}", 30, false},
        {"{\"volume\":40} and whatever follows", 40, false},
        {"{\"volume\":40}" + std::string(70000, ' ') + "}", 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        // A full set first, so that every key the body lacks visibly goes back to empty.
        ASSERT_EQ(post("{\"saveDir\":\"/x\",\"volume\":9,\"autoSave\":true,\"checkOnUp\":true}").status, 200);
        auto r = post(c.body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, settingsReply("", c.volume, c.autoSave, false));
        // Read from the store as well, so a reply that merely echoes the request would not pass.
        vt::store::settings now = state().settings.settingsGet();
        EXPECT_EQ(now.SaveDir, "");
        EXPECT_EQ(now.Volume, c.volume);
        EXPECT_EQ(now.AutoSave, c.autoSave);
        EXPECT_FALSE(now.CheckOnUp);
    }
}

// Decoding is strict about types: a volume must be written as an integer that fits, so 50.5, the
// text "50" and even 1e2, a whole number in value, are refused. An empty body is refused too,
// although null is accepted.
TEST_F(SettingsRoutesTest, UndecodablePostIs400AndChangesNothing) {
    const std::string dir = home.dir().file("mine");
    const std::string good =
        "{\"saveDir\":\"" + vt::test::inJson(dir) + "\",\"volume\":70,\"autoSave\":true,\"checkOnUp\":false}";
    // These values differ from the defaults (100, false, true), so a refused post that reset the
    // settings would show.
    ASSERT_EQ(post(good).status, 200);
    const std::string fileBefore = readFile(settingsFile());
    const std::string bodies[] = {
        "",
        "not json",
        "{\"volume\":\"50\"}",
        "{\"volume\":50.5}",
        "{\"volume\":1e2}",
        "{\"volume\":true}",
        "{\"volume\":99999999999999999999}",
        "{\"autoSave\":\"yes\"}",
        "{\"saveDir\":5}",
        "[1,2]",
        "\"text\"",
        "{\"volume\":",
        // The first value does not end within 64 KiB.
        "{\"saveDir\":\"" + std::string(70000, 'a') + "\"}",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body.substr(0, 60));
        auto r = post(body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "{\"error\":\"bad json\"}\n");
    }
    // The file and the GET are checked apart: one shows what a restart would load, the other what
    // the running bridge holds.
    EXPECT_EQ(readFile(settingsFile()), fileBefore);
    EXPECT_EQ(get("/native/settings").body, settingsReply(dir, 70, true, false));
}

// A save folder holding a NUL would be cut short for the system, one holding another control character
// names a folder no one can read or type: refused, nothing changed.
TEST_F(SettingsRoutesTest, SaveFolderHoldingAControlCharacterIs400AndChangesNothing) {
    const std::string dir = home.dir().file("mine");
    ASSERT_EQ(post("{\"saveDir\":\"" + vt::test::inJson(dir) + "\",\"volume\":70}").status, 200);
    const std::string fileBefore = readFile(settingsFile());
    // Each entry is a JSON escape spelled out in ASCII, not the character itself, so the body
    // stays valid JSON and the refusal comes from the decoded folder. The list goes beyond ASCII
    // controls: U+0085 is a C1 control and U+202E reverses the direction of displayed text.
    for (const std::string escaped : {"\\u0000", "\\u001b[31m", "\\n", "\\u007f", "\\u0085", "\\u202e"}) {
        SCOPED_TRACE(escaped);
        // The volume differs from the stored 70, so a post applied in part would show below.
        auto r = post("{\"saveDir\":\"" + vt::test::inJson(dataFolder()) + escaped + "x\",\"volume\":20}");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "{\"error\":\"saveDir holds a control character\"}\n");
    }
    EXPECT_EQ(readFile(settingsFile()), fileBefore);
    // autoSave and checkOnUp are false because the first post left them out.
    EXPECT_EQ(get("/native/settings").body, settingsReply(dir, 70, false, false));
}

// A change is answered as made only once settings.json holds it: a write that fails is a 500 with the
// system's words, and the settings stay as they were.
TEST_F(SettingsRoutesTest, PostThatCannotBeWrittenIs500AndChangesNothing) {
    ASSERT_EQ(post("{\"volume\":70}").status, 200);
    const std::string before = get("/native/settings").body;
    // Settings are written under this name first; the error expected below names it, not
    // settings.json.
    const std::string tmp = settingsFile() + ".tmp";
    fs::create_directories(tmp); // a folder in the way of the temporary file
    auto r = post("{\"volume\":20}");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "{\"error\":\"open " + vt::test::inJson(tmp) + ": " +
                          vt::test::inJson(vt::test::systemErrorText(vt::test::SystemError::nameTaken)) +
                          "\"}\n");
    EXPECT_EQ(get("/native/settings").body, before);
}

// Only the exact method POST writes. Methods are case-sensitive in HTTP, so "post" reads like the
// others. With nothing saved, each reply holds the defaults: no folder, 100, false, true.
TEST_F(SettingsRoutesTest, OtherMethodsReadAndChangeNothing) {
    for (const char* method : {"GET", "PUT", "DELETE", "PATCH", "post"}) {
        SCOPED_TRACE(method);
        auto r = send(method, "/native/settings", {}, std::string("{\"volume\":5}"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, settingsReply("", 100, false, true));
    }
    // Reading the defaults must not write them out.
    EXPECT_FALSE(fs::exists(settingsFile()));
}

// Six texts and, for the page's "Choose…", whether a folder chooser can be shown (none without a window).
TEST_F(SettingsRoutesTest, InfoGivesItsKeysInOrder) {
    auto r = get("/native/info");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"api\":\"" + upstream.url() + "\",\"app\":\"Veltrino\",\"dataDir\":\"" +
                          vt::test::inJson(dataFolder()) + "\",\"folderChooser\":false,\"musicDir\":\"" +
                          vt::test::inJson(musicFolder()) + "\",\"os\":\"" + vt::test::platformText +
                          "\",\"version\":\"1.0.0\"}\n");
    EXPECT_FALSE(fs::exists(musicFolder())) << "only a save makes the folder";
}

TEST_F(SettingsRoutesTest, InfoShowsTheFolderSavesActuallyGoTo) {
    // A plain file used as a parent folder: nothing can be created below it, so the chosen save
    // folder is unusable. The post still succeeds, and info names the default folder instead.
    const std::string blocked = home.dir().file("a-file");
    vt::test::writeFile(blocked, "x");
    ASSERT_EQ(post("{\"saveDir\":\"" + vt::test::inJson(vt::platform::joinPath(blocked, "music")) +
                   "\",\"volume\":50}")
                  .status,
              200);
    auto info = vt::text::OrderedJson::parse(get("/native/info").body);
    EXPECT_EQ(info["musicDir"], musicFolder());
}

class UpdateRouteTest : public NativeRoutesTest {};

// Versions are compared as text, not by order: the older 0.9.0 and "1.0.0 " with its trailing
// space both count as outdated. An absent version is the exception: latest is then empty and
// outdated false. Other missing fields come back as empty texts.
TEST_F(UpdateRouteTest, OutdatedWhenThePublishedVersionIsAnyOther) {
    struct Case {
        const char* reply;
        const char* expected;
    };
    const Case cases[] = {
        {"{\"latest\":\"1.0.0\",\"url\":\"https://get/1.0.0\",\"notes\":\"same\"}",
         "{\"current\":\"1.0.0\",\"latest\":\"1.0.0\",\"notes\":\"same\",\"outdated\":false,\"url\":\"https:/"
         "/get/1.0.0\"}\n"},
        {"{\"url\":\"https://get\"}", "{\"current\":\"1.0.0\",\"latest\":\"\",\"notes\":\"\",\"outdated\":"
                                      "false,\"url\":\"https://get\"}\n"},
        {"{\"latest\":\"1.0.1\",\"url\":\"https://get/1.0.1\",\"notes\":\"fixes\"}",
         "{\"current\":\"1.0.0\",\"latest\":\"1.0.1\",\"notes\":\"fixes\",\"outdated\":true,\"url\":\"https:/"
         "/get/1.0.1\"}\n"},
        {"{\"latest\":\"0.9.0\"}",
         "{\"current\":\"1.0.0\",\"latest\":\"0.9.0\",\"notes\":\"\",\"outdated\":true,\"url\":\"\"}\n"},
        {"{\"latest\":\"1.0.0 \"}",
         "{\"current\":\"1.0.0\",\"latest\":\"1.0.0 \",\"notes\":\"\",\"outdated\":true,\"url\":\"\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        upstream.answer(200, c.reply, "application/json");
        auto r = get("/native/update");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.expected);
    }
    auto arrivals = upstream.arrivals();
    // One check-in for each GET: no answer is kept from an earlier one.
    ASSERT_EQ(arrivals.size(), std::size(cases));
    EXPECT_EQ(arrivals[0].method, "POST");
    EXPECT_EQ(arrivals[0].target, "/api/checkin");
}

TEST_F(UpdateRouteTest, SendsTheFreshCountAndMakesTheInstallIdentityOnFirstUse) {
    for (const char* id : {"1", "2", "3"}) {
        std::string path = home.dir().file(std::string(id) + ".mp3");
        vt::test::writeFile(path, "x");
        ASSERT_EQ("", state().library.libAdd({id, "t", "", "", path, 1, "2024"}).error());
    }
    // The index still lists three tracks while two files remain, so a count taken from the index
    // alone would send 3.
    fs::remove(home.dir().file("2.mp3"));
    upstream.answer(200, "{}", "application/json");

    ASSERT_EQ(get("/native/update").status, 200);
    std::string stored = readFile(vt::platform::joinPath(dataFolder(), "install.id"));
    ASSERT_EQ(stored.size(), 36u);
    auto arrivals = upstream.arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    // The file's text is put in unescaped, so the identity sent must equal the stored bytes, and a
    // line end in the file would fail here.
    EXPECT_EQ(arrivals[0].body, "{\"install_id\":\"" + stored + "\",\"os\":\"" +
                                    std::string(vt::test::platformText) +
                                    "\",\"saved\":2,\"version\":\"1.0.0\"}");
    // The listing behind the count pruned the index.
    EXPECT_EQ(readFile(vt::platform::joinPath(dataFolder(), "library.json")).find("\"2\""),
              std::string::npos);
}

// A status other than 200 is reported by its number, and the service's own error text is dropped.
// A 200 whose body is not JSON fails as well; only the presence of an error is checked there, not
// its wording.
TEST_F(UpdateRouteTest, FailedCheckInIs502WithItsError) {
    upstream.answer(404, "{\"error\":\"no\"}", "application/json");
    auto r = get("/native/update");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, "{\"error\":\"check-in returned 404\"}\n");

    upstream.answer(200, "not json", "text/plain");
    r = get("/native/update");
    EXPECT_EQ(r.status, 502);
    auto error = vt::text::Json::parse(r.body).value("error", "");
    EXPECT_FALSE(error.empty());
}

TEST_F(UpdateRouteTest, OfflineIs502WithTheClientsError) {
    std::string closedURL;
    {
        // Started only to obtain a port that was just in use: the server stops at the end of this
        // block, so connecting to its address afterwards should fail.
        vt::http::BackgroundServer gone([](vt::http::ResponseWriter&, vt::http::Request&) {});
        closedURL = gone.url();
    }
    useService(closedURL);
    auto r = get("/native/update");
    EXPECT_EQ(r.status, 502);
    auto body = vt::text::Json::parse(r.body);
    ASSERT_EQ(body.size(), 1u);
    EXPECT_FALSE(body.value("error", "").empty());
    // No reply came, so the error must be the client's own and not the one made from a status.
    EXPECT_EQ(body.value("error", "").find("check-in returned"), std::string::npos);
}

} // namespace
