// library.json: any text either decodes or is refused with an error text; what decodes is written
// back and reads as the same entries.
#include "check.hpp"
#include "store/library.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {
bool same(const vt::store::libEntry& a, const vt::store::libEntry& b) {
    return a.ID == b.ID && a.Title == b.Title && a.Genre == b.Genre && a.Length == b.Length &&
           a.File == b.File && a.Size == b.Size && a.SavedAt == b.SavedAt;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto entries = vt::store::decodeLibrary(in);
    if (!entries) {
        FUZZ_CHECK(!entries.error().empty());
        return 0;
    }
    std::string text = vt::store::encodeLibrary(*entries);
    auto again = vt::store::decodeLibrary(text);
    FUZZ_CHECK(static_cast<bool>(again));
    FUZZ_CHECK(again->size() == entries->size());
    for (std::size_t i = 0; i < entries->size(); ++i)
        FUZZ_CHECK(same((*again)[i], (*entries)[i]));
    FUZZ_CHECK(vt::store::encodeLibrary(*again) == text);
    return 0;
}
