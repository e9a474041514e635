// The settings POST body: any text decodes to a whole record or is refused; a record that decodes
// reads back the same from its own file form.
#include "check.hpp"
#include "store/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto record = vt::store::decodeSettingsBody(in);
    if (!record) return 0;
    auto back = vt::store::decodeSettingsBody(vt::store::encodeSettings(*record));
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->SaveDir == record->SaveDir && back->Volume == record->Volume &&
               back->AutoSave == record->AutoSave && back->CheckOnUp == record->CheckOnUp);
    return 0;
}
