#include "shell/single_instance.hpp"

#include "appdata/log.hpp"
#include "platform/folders.hpp"
#include "shell/fatal.hpp"
#include "shell/window.hpp"

#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <iostream>
#include <system_error>

namespace vt::shell {

namespace {
// FNV-1a: stable across builds and runs, which std::hash does not promise.
std::uint64_t stableHash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}
} // namespace

std::string applicationIdFor(const std::string& dataFolder) {
    // Through UTF-8 both ways: a narrow path on Windows would be read in the ANSI code page.
    std::error_code ec;
    const std::filesystem::path canonical =
        std::filesystem::weakly_canonical(std::u8string(dataFolder.begin(), dataFolder.end()), ec);
    const std::u8string canonicalText = canonical.u8string();
    // Windows spells one folder in any letter case ("C:\Users" and "c:\users"); both must meet.
    const std::string key = platform::pathComparisonKey(
        ec ? dataFolder : std::string(canonicalText.begin(), canonicalText.end()));
    // An element of a bus name may not start with a digit, hence the letter before the hash.
    return fmt::format("app.veltrino.Veltrino.f{:016x}", stableHash(key));
}

DataFolderClaim claimDataFolder(const std::string& dataFolder) {
    DataFolderClaim claim;
    claim.dataFolder = dataFolder;
    claim.applicationId = applicationIdFor(dataFolder);
    claim.lock = platform::InstanceLock::tryAcquire(platform::joinPath(dataFolder, "veltrino.lock"));
    if (claim.lock.outcome() == platform::InstanceLock::Outcome::failed)
        appdata::logf("data folder not locked, another copy could use it too: {}", claim.lock.error());
    return claim;
}

int deferToRunningCopy(const DataFolderClaim& claim, bool noGui) {
    if (noGui) {
        std::string message = "Veltrino is already running with the data folder " + claim.dataFolder;
        appdata::logLine(message);
        std::cerr << message << "\n" << std::flush;
        return 1;
    }
    const platform::Result<void> presented = presentRunningWindow(claim.applicationId);
    if (presented) {
        appdata::logLine("Veltrino is already running; its window was brought to the front");
        return 0;
    }
    appdata::logf("window host: the running copy's window cannot be reached: {}", presented.error());
    fatal("Veltrino is already running.\n\nOnly one copy at a time can use its data folder (" +
          claim.dataFolder +
          "). Switch to the copy that is open, or close it before starting Veltrino again.");
    return 0;
}

} // namespace vt::shell
