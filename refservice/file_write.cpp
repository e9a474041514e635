#include "refservice/file_write.hpp"

#include "platform/files.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <stdexcept>
#include <system_error>

namespace vt::refservice {

void makeFolder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error(fmt::format("cannot create {}: {}", dir, platform::errorText(ec.value())));
}

void writeInPlace(const std::string& path, const std::string& part, std::string_view data) {
    platform::Result<void> done = platform::writeWholeFile(part, data, false);
    if (done) done = platform::renameFile(part, path);
    if (done) return;
    (void)platform::removeFile(part); // best effort: the first error is the one to tell
    throw std::runtime_error(done.error());
}

} // namespace vt::refservice
