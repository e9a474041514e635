#include "store/settings.hpp"

#include "platform/files.hpp"
#include "store/data_file.hpp"
#include "text/json_read.hpp"

#include <mutex>

namespace vt::store {

// The record and its loaded flag, guarded by the settings lock.
struct SettingsStore::State {
    explicit State(std::string file) : file(std::move(file)) {}
    const std::string file;
    std::mutex lock;
    settings record;
    bool loaded = false;
};

namespace {

// Applies one member; false for a value of the wrong type (the field is then unchanged).
bool applyMember(const text::JsonMember& member, settings& record) {
    if (text::keyMatches(member.key, "saveDir")) return text::readText(member.value, record.SaveDir);
    if (text::keyMatches(member.key, "volume")) return text::readInt64(member.value, record.Volume);
    if (text::keyMatches(member.key, "autoSave")) return text::readBool(member.value, record.AutoSave);
    if (text::keyMatches(member.key, "checkOnUp")) return text::readBool(member.value, record.CheckOnUp);
    return true; // other keys are ignored
}

} // namespace

settings settingsDefaults() {
    return settings{"", 100, false, true};
}

text::OrderedJson settingsJSON(const settings& values) {
    text::OrderedJson o = text::OrderedJson::object();
    o["saveDir"] = values.SaveDir;
    o["volume"] = values.Volume;
    o["autoSave"] = values.AutoSave;
    o["checkOnUp"] = values.CheckOnUp;
    return o;
}

std::string encodeSettings(const settings& values) {
    return text::encodeJSONIndented(settingsJSON(values));
}

void applySettingsFile(std::string_view text, settings& record) {
    platform::Result<text::ShallowJson> doc = text::readShallowJson(text, text::JsonExtent::WholeText);
    if (!doc || doc->kind != text::JsonKind::Object) return;
    for (const text::JsonMember& member : doc->members)
        applyMember(member, record);
}

std::optional<settings> decodeSettingsBody(std::string_view text) {
    platform::Result<text::ShallowJson> doc = text::readShallowJson(text, text::JsonExtent::FirstValue);
    if (!doc) return std::nullopt;
    settings record;
    if (doc->kind == text::JsonKind::Null) return record;
    if (doc->kind != text::JsonKind::Object) return std::nullopt;
    bool ok = true;
    for (const text::JsonMember& member : doc->members)
        ok = applyMember(member, record) && ok;
    if (!ok) return std::nullopt;
    return record;
}

SettingsStore::SettingsStore(std::string file) : state_(std::make_unique<State>(std::move(file))) {}

SettingsStore::~SettingsStore() = default;

settings SettingsStore::settingsGet() {
    State& s = *state_;
    std::lock_guard hold(s.lock);
    if (!s.loaded) {
        s.loaded = true;
        s.record = settingsDefaults();
        if (std::optional<std::string> text = platform::readWholeFile(s.file)) {
            try {
                applySettingsFile(*text, s.record);
            } catch (const std::exception&) {
                // an undecodable file leaves the defaults
            }
        }
    }
    return s.record;
}

platform::Result<void> SettingsStore::settingsSave(settings values) {
    if (values.Volume < 0 || values.Volume > 100) values.Volume = 100;
    State& s = *state_;
    std::lock_guard hold(s.lock);
    platform::Result<void> written;
    try {
        written = writeDataFile(s.file, encodeSettings(values));
    } catch (const std::exception& ex) {
        written = platform::Failure{ex.what()};
    }
    // Values that are not on the disk are not taken: a restart would not find them.
    if (!written) return written;
    s.record = values;
    s.loaded = true;
    return {};
}

} // namespace vt::store
