#pragma once
// The settings store: the user's four preferences in memory behind the settings lock, and in
// settings.json in the data folder, read on first use and rewritten whole on every save.
#include "platform/result.hpp"
#include "text/json_wire.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vt::store {

// Field order is the key order of settings.json and of the settings reply. A fresh record is all empty,
// 0 or false; settingsDefaults() gives the values in force when no file says otherwise.
struct settings {
    std::string SaveDir; // empty: the default save folder
    std::int64_t Volume = 0;
    bool AutoSave = false;
    bool CheckOnUp = false;
};

// Empty folder, volume 100, auto-save off, launch check on.
settings settingsDefaults();

// One settings.json and the record read from it, behind one lock.
class SettingsStore {
  public:
    explicit SettingsStore(std::string file);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // A copy of the current settings; the first call reads settings.json (unless a save came first).
    // Nothing is written.
    settings settingsGet();
    // Replaces all four settings (a volume outside 0..100 becomes 100) and rewrites settings.json, which
    // reaches the disk before this returns. On failure the write's error, and the settings
    // stay as they were.
    platform::Result<void> settingsSave(settings values);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The record as a JSON object: saveDir, volume, autoSave, checkOnUp.
text::OrderedJson settingsJSON(const settings& values);
// The text of settings.json: two-space indent, no final line feed.
std::string encodeSettings(const settings& values);
// Applies settings.json's text on top of `record`: each key present with the right type replaces its
// field, a key of the wrong type leaves its field, and a text that is not a JSON object changes nothing.
void applySettingsFile(std::string_view text, settings& record);
// Decodes the first JSON value of a settings body into a fresh record (missing keys empty, 0 or false;
// `null` all of them). std::nullopt when it is not JSON, not an object, or any value has the wrong type.
std::optional<settings> decodeSettingsBody(std::string_view text);

} // namespace vt::store
