// The tag test on the first bytes of a download: a tag is found only behind "ID3" and a header whose
// size bytes are sync-safe. A tag built from any texts is found again with its exact size, and its
// frames fill it exactly.
#include "bridge/id3_tag.hpp"
#include "check.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Walks the frames of one of our tags; true when they end exactly at the declared size.
bool framesFillTag(const std::string& tag) {
    std::size_t at = vt::bridge::id3HeaderBytes;
    while (at + 10 <= tag.size()) {
        std::size_t size = 0;
        for (std::size_t i = 4; i < 8; ++i)
            size = size * 256 + static_cast<unsigned char>(tag[at + i]);
        at += 10 + size;
    }
    return at == tag.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto found = vt::bridge::id3v2TagSize(input)) {
        FUZZ_CHECK(input.substr(0, 3) == "ID3");
        FUZZ_CHECK(*found >= vt::bridge::id3HeaderBytes && *found <= vt::bridge::id3HeaderBytes + 0x0FFFFFFF);
        FUZZ_CHECK(vt::bridge::id3v2TagSize(input.substr(0, vt::bridge::id3HeaderBytes)) == found);
    }

    const std::size_t third = size / 3;
    const std::string tag =
        vt::bridge::id3Tag({std::string(input.substr(0, third)), std::string(input.substr(third, third)),
                            std::string(input.substr(2 * third))});
    FUZZ_CHECK(vt::bridge::id3v2TagSize(tag) == tag.size());
    FUZZ_CHECK(framesFillTag(tag));
    return 0;
}
