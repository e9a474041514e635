// The portable half of the process facility: what may be handed to the desktop's file manager.
#include "platform/process.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace vt::platform {

std::string folderOpenFault(const std::string& path) {
    const std::string op = "open folder";
    if (holdsNul(path)) return nulPathError(op, path);
    if (!isAbsolutePath(path)) return op + " " + path + ": not an absolute path";
    const auto info = fileInfo(path);
    if (!info || !info->folder) return op + " " + path + ": not a folder";
    return {};
}

} // namespace vt::platform
