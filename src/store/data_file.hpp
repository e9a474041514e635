#pragma once
// How the stores write their files in the data folder.
#include <string>
#include <string_view>

namespace vt::store {

// Replaces the file whole and has it reach the disk (platform::replaceFile). A data folder deleted while
// the program runs is made again first, so the write lands where the next start will look for it.
// Empty on success, else the error's text.
[[nodiscard]] std::string writeDataFile(const std::string& path, std::string_view text);

} // namespace vt::store
