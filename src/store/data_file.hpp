#pragma once
// How the stores write their files in the data folder.
#include "platform/result.hpp"

#include <string>
#include <string_view>

namespace vt::store {

// Replaces the file whole and has it reach the disk (platform::replaceFile). A data folder deleted while
// the program runs is made again first, so the write lands where the next start will look for it.
// Fails with the error's text.
platform::Result<void> writeDataFile(const std::string& path, std::string_view text);

} // namespace vt::store
