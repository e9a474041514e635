// settings.json: any text applies field by field over the defaults; the result written back reads as
// the same record.
#include "check.hpp"
#include "store/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    vt::store::settings record = vt::store::settingsDefaults();
    vt::store::applySettingsFile(in, record);

    std::string text = vt::store::encodeSettings(record);
    vt::store::settings back;
    back.Volume = -12345; // every field must be replaced by the file's
    vt::store::applySettingsFile(text, back);
    FUZZ_CHECK(back.SaveDir == record.SaveDir && back.Volume == record.Volume &&
               back.AutoSave == record.AutoSave && back.CheckOnUp == record.CheckOnUp);
    return 0;
}
