#include "platform/folders.hpp"
#include "store/settings.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {

using vt::store::settings;
namespace fs = std::filesystem;

void expectSettings(const settings& got, const settings& want) {
    EXPECT_EQ(got.SaveDir, want.SaveDir);
    EXPECT_EQ(got.Volume, want.Volume);
    EXPECT_EQ(got.AutoSave, want.AutoSave);
    EXPECT_EQ(got.CheckOnUp, want.CheckOnUp);
}

class SettingsTest : public ::testing::Test {
  protected:
    vt::test::TestFolders home;
    std::unique_ptr<vt::store::SettingsStore> store = std::make_unique<vt::store::SettingsStore>(file());
    std::string file() const { return vt::platform::joinPath(home.dataFolder(), "settings.json"); }
    // As at the next start of the program: the settings are read again from the file.
    void restart() { store = std::make_unique<vt::store::SettingsStore>(file()); }
};

TEST_F(SettingsTest, FirstStartGivesTheDefaultsAndWritesNothing) {
    expectSettings(store->settingsGet(), {"", 100, false, true});
    EXPECT_FALSE(fs::exists(file()));
}

struct FileCase {
    const char* name;
    std::string content;
    settings want;
};

class SettingsFileTest : public SettingsTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsFileTest, KeysOfTheRightTypeApply) {
    vt::test::writeFile(file(), GetParam().content);
    expectSettings(store->settingsGet(), GetParam().want);
    EXPECT_EQ(vt::test::readFile(file()), GetParam().content); // reading never writes
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileTest,
    ::testing::Values(
        FileCase{"OnlyAutoSave", R"({"autoSave": true})", {"", 100, true, true}},
        FileCase{"AllFour",
                 R"({"saveDir":"/m","volume":30,"autoSave":true,"checkOnUp":false})",
                 {"/m", 30, true, false}},
        FileCase{"VolumeOutOfRangeKeptAsRead", R"({"volume": 250})", {"", 250, false, true}},
        FileCase{
            "VolumeAsTextBesideAutoSave", R"({"volume": "50", "autoSave": true})", {"", 100, true, true}},
        FileCase{"VolumeWithFraction", R"({"volume": 50.5, "checkOnUp": false})", {"", 100, false, false}},
        FileCase{"VolumeWithExponent", R"({"volume": 1e1})", {"", 100, false, true}},
        FileCase{"VolumeTooLarge",
                 R"({"volume": 9223372036854775808, "saveDir": "/x"})",
                 {"/x", 100, false, true}},
        FileCase{"FlagAsText", R"({"autoSave": "true", "volume": 7})", {"", 7, false, true}},
        FileCase{"FolderAsNumber", R"({"saveDir": 5, "autoSave": true})", {"", 100, true, true}},
        FileCase{"NullsKeepDefaults",
                 R"({"saveDir": null, "volume": null, "checkOnUp": null})",
                 {"", 100, false, true}},
        FileCase{"OtherKeysIgnored", R"({"theme": {"dark": [1]}, "VOLUME": 3})", {"", 3, false, true}},
        FileCase{"Empty", "", {"", 100, false, true}},
        FileCase{"NotJSON", "volume=3", {"", 100, false, true}},
        FileCase{"Truncated", R"({"volume": 3, "autoSave": tr)", {"", 100, false, true}},
        FileCase{"TrailingContent", R"({"volume": 3} {})", {"", 100, false, true}},
        FileCase{"Array", R"([{"volume": 3}])", {"", 100, false, true}},
        FileCase{"Null", "null", {"", 100, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, HugeOrDeeplyNestedFileGivesTheDefaults) {
    vt::test::writeFile(file(), "{\"volume\": 5, \"x\": " + std::string(1'000'000, '['));
    expectSettings(store->settingsGet(), {"", 100, false, true});
}

TEST_F(SettingsTest, FileIsReadOnceAndThenOnlyMemoryCounts) {
    vt::test::writeFile(file(), R"({"volume": 40})");
    EXPECT_EQ(store->settingsGet().Volume, 40);
    vt::test::writeFile(file(), R"({"volume": 60})");
    EXPECT_EQ(store->settingsGet().Volume, 40);
}

TEST_F(SettingsTest, FileHasTheWrittenFormExactly) {
    EXPECT_EQ(store->settingsSave({"C:\\Music\\<Mine> & Co", 70, true, false}).error(), "");
    EXPECT_EQ(vt::test::readFile(file()), R"({
  "saveDir": "C:\\Music\\\u003cMine\u003e \u0026 Co",
  "volume": 70,
  "autoSave": true,
  "checkOnUp": false
})");
    EXPECT_FALSE(fs::exists(file() + ".tmp"));
    restart();
    expectSettings(store->settingsGet(), {"C:\\Music\\<Mine> & Co", 70, true, false});
}

TEST_F(SettingsTest, SaveBringsAVolumeOutsideTheRangeTo100) {
    struct Case {
        std::int64_t given, stored;
    } cases[] = {{150, 100}, {-1, 100}, {0, 0}, {100, 100}, {101, 100}, {55, 55}, {INT64_MIN, 100}};
    for (const Case& c : cases) {
        EXPECT_EQ(store->settingsSave({"", c.given, false, true}).error(), "");
        EXPECT_EQ(store->settingsGet().Volume, c.stored) << c.given;
        restart();
        EXPECT_EQ(store->settingsGet().Volume, c.stored) << c.given;
    }
}

TEST_F(SettingsTest, VolumeReadOutOfRangeIsStoredAs100AtTheNextSave) {
    vt::test::writeFile(file(), R"({"volume": 250, "saveDir": "/m"})");
    settings s = store->settingsGet();
    EXPECT_EQ(s.Volume, 250);
    EXPECT_EQ(store->settingsSave(s).error(), "");
    restart();
    expectSettings(store->settingsGet(), {"/m", 100, false, true});
}

TEST_F(SettingsTest, SaveBeforeAnyReadReplacesTheFileUnread) {
    vt::test::writeFile(file(), R"({"saveDir": "/old", "autoSave": true})");
    EXPECT_EQ(store->settingsSave({"", 20, false, false}).error(), "");
    expectSettings(store->settingsGet(), {"", 20, false, false});
}

// A change is taken only once it is on the disk: a failed write gives its error and changes nothing.
TEST_F(SettingsTest, FailedWriteGivesItsErrorAndKeepsTheOldFileAndValues) {
    EXPECT_EQ(store->settingsSave({"/first", 10, false, true}).error(), "");
    std::string before = vt::test::readFile(file());
    fs::create_directory(file() + ".tmp");
    std::string error = store->settingsSave({"/second", 20, true, false}).error();
    EXPECT_NE(error.find("settings.json.tmp"), std::string::npos) << error;
    expectSettings(store->settingsGet(), {"/first", 10, false, true});
    EXPECT_EQ(vt::test::readFile(file()), before);
    restart();
    expectSettings(store->settingsGet(), {"/first", 10, false, true});
}

TEST(SettingsJSON, KeysInRecordOrder) {
    auto o = vt::store::settingsJSON({"/m", 5, true, false});
    std::vector<std::string> keys;
    for (auto it = o.begin(); it != o.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"saveDir", "volume", "autoSave", "checkOnUp"}));
}

struct BodyCase {
    const char* name;
    std::string body;
    bool ok;
    settings want; // when ok
};

class SettingsBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(SettingsBodyTest, DecodesStrictly) {
    const BodyCase& c = GetParam();
    auto got = vt::store::decodeSettingsBody(c.body);
    ASSERT_EQ(got.has_value(), c.ok);
    if (got) expectSettings(*got, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsBodyTest,
    ::testing::Values(
        BodyCase{"AllFour",
                 R"({"saveDir":"/m","volume":70,"autoSave":true,"checkOnUp":true})",
                 true,
                 {"/m", 70, true, true}},
        BodyCase{"OnlyVolume", R"({"volume":150})", true, {"", 150, false, false}},
        BodyCase{"Null", "null", true, {"", 0, false, false}},
        BodyCase{"EmptyObject", "{}", true, {"", 0, false, false}},
        BodyCase{"TrailingContentIgnored", R"({"volume":3} trailing {)", true, {"", 3, false, false}},
        BodyCase{"OtherKeysIgnored", R"({"x":[1,{"y":2}],"autoSave":true})", true, {"", 0, true, false}},
        BodyCase{"VolumeAsText", R"({"volume":"50"})", false, {}},
        BodyCase{"VolumeWithFraction", R"({"volume":50.5})", false, {}},
        BodyCase{"VolumeAsBoolean", R"({"volume":true})", false, {}},
        BodyCase{"FlagAsNumber", R"({"autoSave":1})", false, {}}, BodyCase{"Empty", "", false, {}},
        BodyCase{"WhiteSpace", "  \n", false, {}}, BodyCase{"NotJSON", "volume=3", false, {}},
        BodyCase{"Unfinished", R"({"volume":3)", false, {}}, BodyCase{"Array", "[]", false, {}},
        BodyCase{"Number", "5", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
