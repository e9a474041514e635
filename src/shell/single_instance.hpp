#pragma once
// One running copy owns a data folder. Two copies serving one folder would each rewrite the library index
// from their own memory and drop the other's entries, so a second start hands over to the copy that runs
// and ends: windowed, it brings that copy's window to the front; with -no-gui it says so and fails.
#include "platform/instance_lock.hpp"

#include <string>

namespace vt::shell {

struct DataFolderClaim {
    platform::InstanceLock lock; // held for the process's life once acquired
    std::string dataFolder;
    std::string applicationId; // what the owner's window answers to on the session bus

    bool ownedElsewhere() const { return lock.outcome() == platform::InstanceLock::Outcome::taken; }
};

// Takes "veltrino.lock" in the data folder. When the lock cannot be taken for any other reason than a
// running copy (a read-only folder), that is logged and start-up goes on without it.
DataFolderClaim claimDataFolder(const std::string& dataFolder);

// For a start that found the folder owned; gives the exit status. With `noGui`: the message on standard
// error and in the log, status 1. Windowed: the running copy's window comes to the front (a log line,
// status 0); where it cannot be reached, the user is told through `fatal` (status 0).
int deferToRunningCopy(const DataFolderClaim& claim, bool noGui);

// The session-bus application id for a data folder: one folder, however spelled, gives one id; two
// folders give two, so copies on different folders never meet.
std::string applicationIdFor(const std::string& dataFolder);

} // namespace vt::shell
