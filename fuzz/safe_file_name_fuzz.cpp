// File-name cleaning: whatever the title, the stem is a single, non-empty name of at most 60 bytes
// that cannot reach into another folder.
#include "bridge/file_name.hpp"
#include "check.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string stem = vt::bridge::safeFileName(in);
    FUZZ_CHECK(!stem.empty());
    FUZZ_CHECK(stem.size() <= 60);
    FUZZ_CHECK(stem.find_first_of("<>:\"/\\|?*") == std::string::npos);
    FUZZ_CHECK(stem.find("--") == std::string::npos);
    FUZZ_CHECK(stem.find(' ') == std::string::npos);
    FUZZ_CHECK(stem.front() != '-' && stem.front() != '.');
    FUZZ_CHECK(stem != "." && stem != "..");
    return 0;
}
