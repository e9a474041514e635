#include "support/argument_record.hpp"

#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

namespace vt::test {

namespace {

template <typename Done> bool waitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

ArgumentRecord::ArgumentRecord(std::string path)
    : path_(std::move(path)), to_("VT_RECORD_TO", path_.c_str()) {}

std::string ArgumentRecord::programPath() {
    const std::string self = platform::programPath();
    const std::string folder = self.substr(0, self.find_last_of("\\/"));
#ifdef _WIN32
    return platform::joinPath(folder, "argument_recorder.exe");
#else
    return platform::joinPath(folder, "argument_recorder");
#endif
}

std::string ArgumentRecord::shellLine([[maybe_unused]] const std::vector<std::string>& args) {
#ifdef _WIN32
    return "shell:" + recordedList(args) + "\n";
#else
    return "";
#endif
}

std::string ArgumentRecord::expected(const std::vector<std::string>& args) {
    return "args:" + recordedList(args) + "\n" + shellLine(args);
}

std::string ArgumentRecord::expectedFolderOpen(const std::string& folder) {
#ifdef _WIN32
    return expected({folder}) + "explorer:" + recordedList({folder}) + "\n";
#else
    return expected({folder});
#endif
}

std::string ArgumentRecord::expectedFileSelect([[maybe_unused]] const std::string& file,
                                               [[maybe_unused]] const std::string& folder) {
#ifdef _WIN32
    return expected({"/select," + file}) + "explorer:" + recordedList({"/select", file}) + "\n";
#else
    return expectedFolderOpen(folder);
#endif
}

// A record is never empty. Until it can be read it is not there for us: Windows refuses to open a file
// for a moment after its rename, while the renaming handle is still open.
std::string ArgumentRecord::waitForRecord() const {
    std::string record;
    waitUntil([&] { return !(record = readFile(path_)).empty(); });
    return record;
}

bool ArgumentRecord::ended() const {
    return std::filesystem::exists(fromUtf8(path_ + ".done"));
}

bool ArgumentRecord::waitForEnd() const {
    return waitUntil([this] { return ended(); });
}

void ArgumentRecord::clear() const {
    std::filesystem::remove(fromUtf8(path_));
    std::filesystem::remove(fromUtf8(path_ + ".done"));
}

} // namespace vt::test
