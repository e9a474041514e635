#include "store/data_file.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace vt::store {

platform::Result<void> writeDataFile(const std::string& path, std::string_view text) {
    // A folder that cannot be made shows in the write's own error.
    (void)platform::makeFolders(platform::parentFolder(path));
    return platform::replaceFile(path, text);
}

} // namespace vt::store
