#pragma once
// The running program and the programs and modules it starts or loads.
#include <string>
#include <vector>

namespace vt::platform {

// Full path of the running program's file; empty when the system cannot tell.
std::string programPath();
// File name of the running program ("veltrino").
std::string programFileName();

// Starts argv[0] (found through PATH; on Windows through its absolute folders only) with the arguments,
// without a shell and not waited for; the child gets standard input from the null device (on Windows the
// console's, if any), the program's standard output and error, and no other descriptor or handle of ours.
// False when it could not be started.
bool spawnDetached(const std::vector<std::string>& argv);
// Why a path may not be handed to the desktop's file manager, empty when it may: it must name an existing
// folder by an absolute path (isAbsolutePath), so the opener never reads it as an option ("--help"), an
// address ("https://...") or a place relative to wherever it runs. Callers that open a folder or show a
// file in one check it first and answer with the reason.
std::string folderOpenFault(const std::string& path);
// Opens a folder in the desktop's file manager (xdg-open on Linux, explorer on Windows); runs nothing, and
// answers false, for a path folderOpenFault refuses.
bool openFolder(const std::string& path);
// Opens the file manager on `folder` with `file` (a file in it) selected where a command does that:
// explorer /select,"FILE" on Windows. Linux has no such command (the window asks the file manager over
// the session bus), so the folder is opened. Runs nothing, and answers false, for a folder folderOpenFault
// refuses or a file not named from the root.
bool showFileInFolder(const std::string& file, const std::string& folder);

// A loaded code module (a shared library), kept loaded for the life of the program.
class Module {
  public:
    // Loads the module at the path; on failure isLoaded() is false and error() says why.
    static Module load(const std::string& path);
    bool isLoaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    // The address of an exported symbol, or nullptr.
    void* symbol(const char* name) const;

  private:
    void* handle_ = nullptr;
    std::string error_;
};

// Writes to a peer that has gone fail with an error instead of ending the program.
void ignoreBrokenPipe();
// A write past the file size limit fails with its error instead of ending the program.
void ignoreFileSizeLimit();
// Blocks the calling thread for ever (the process ends by a signal or another thread).
[[noreturn]] void blockForever();

} // namespace vt::platform
