#pragma once
// Files and folders, with the system's error texts in the program's one form: "open /path: permission
// denied". Paths are UTF-8 text.
#include "platform/result.hpp"
#include "platform/sockets.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::platform {

// The system's text for an error number, starting in lower case ("no such file or directory").
std::string errorText(int err);
// An operation on a path that failed: "OP PATH: TEXT".
std::string pathError(const std::string& op, const std::string& path, int err);

// Whether a path holds a NUL byte, which the system would take for the path's end. Every call here refuses
// such a path with an error (nulPathError) instead of acting on the shorter one.
bool holdsNul(std::string_view path);
// The refusal: "OP PATH: the path holds a NUL character", each NUL shown as "\0".
std::string nulPathError(const std::string& op, const std::string& path);

// What is at a path.
struct FileInfo {
    std::int64_t size = 0;   // bytes of a regular file, 0 for anything else
    std::time_t modTime = 0; // last modification, whole seconds
    bool regular = false;    // a regular file
    bool folder = false;     // a folder
    bool link = false;       // a symbolic link, junction or other reparse point (only from linkInfo)
};

// What File::sendTo did.
struct FileSend {
    std::uint64_t sent = 0;   // bytes that went to the socket
    bool unsupported = false; // nothing sent: the system has no such call for this file or socket
    bool failed = false;      // the socket failed (the peer gone, the connection ended)
};

// An open file, closed with the object. Every failing call leaves its text in error().
class File {
  public:
    // Opens an existing file for reading.
    static File openRead(const std::string& path);
    // Opens for reading only a regular file whose own name is not a link (the folders above it may be
    // links): what is served or counted as saved is never something a link planted in its place names.
    static File openRegular(const std::string& path);
    // Creates or truncates a file for reading and writing, with these permission bits for a new one.
    static File create(const std::string& path, int permissions);
    // Creates a new file for reading and writing, with these permission bits; fails when anything, a
    // link included, already has the name (O_CREAT|O_EXCL|O_NOFOLLOW; CREATE_NEW), so nothing planted
    // there is written through.
    static File createNew(const std::string& path, int permissions);
    // Opens a file for appending, creating it with these permission bits when missing.
    static File openAppend(const std::string& path, int permissions);

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

    // Reads up to `size` bytes from the current position; 0 at the end, std::nullopt on an error.
    std::optional<std::size_t> read(char* out, std::size_t size);
    // Reads up to `size` bytes at `offset` without moving the position (safe beside other readers).
    std::optional<std::size_t> readAt(std::uint64_t offset, char* out, std::size_t size);
    // Sends up to `length` bytes from `offset` to a connected, blocking socket by the kernel, without
    // passing them through this process (Linux: sendfile), waiting while the socket is full. Stops short,
    // without failing, where the file ends (it shrank meanwhile). Windows has no call worth it here:
    // TransmitFile runs at most two transfers at a time on the client editions and queues the rest, which
    // would hold up a third stream, so there it is always `unsupported` and callers read and write.
    FileSend sendTo(SocketHandle socket, std::uint64_t offset, std::uint64_t length);
    // Writes all of `data`.
    bool write(std::string_view data);
    // The data reaches the disk before this returns.
    bool sync();
    // Size and modification time of the open file.
    std::optional<FileInfo> info();
    // Closes now, so the caller sees the close's own error.
    bool close();

  private:
    File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // A file not opened, with this error.
    static File refused(const std::string& path, std::string error);
    bool fail(const char* op);
    int fd_ = -1;
    std::string path_;
    std::string error_;
};

// The file's whole content; std::nullopt when it cannot be opened or read (missing, a folder, no access).
std::optional<std::string> readWholeFile(const std::string& path);
// Creates or truncates the file (permission bits 0644) and writes `data`; with `sync` the data reaches the
// disk before the call returns. Fails with the error's text.
Result<void> writeWholeFile(const std::string& path, std::string_view data, bool sync);
// Writes `data` to "<path>.tmp" (synced), then renames it over `path` durably (renameDurably), only when
// the write succeeded: a crash, a power cut or a failed write leaves the old file whole. Fails with the
// error's text.
Result<void> replaceFile(const std::string& path, std::string_view data);
// Renames `from` to `to`, replacing what is there. Fails with the error's text. The files
// renamed, replaced and removed are always the program's own: on Windows a read-only mark on them is
// cleared first, and a failure another program's passing hold can cause (an antivirus scanner or the
// search indexer opening a file just written) is tried again for a bounded time, reported through the
// file notices when it first waits and when it gives up.
Result<void> renameFile(const std::string& from, const std::string& to);
// Renames a file whose data is already synced, and has the new name reach the disk before returning: on
// Linux the folder of `to` is synced after the rename; on Windows the move is written through. Fails
// with the error's text.
Result<void> renameDurably(const std::string& from, const std::string& to);
// Removes the file. Fails with the error's text ("remove PATH: reason"). As renameFile.
Result<void> removeFile(const std::string& path);
// Has the names in a folder (made, renamed or removed there) reach the disk. On Windows, where a folder
// cannot be synced and a write-through move stands for it, nothing is done. Fails with the
// error's text ("sync PATH: reason").
Result<void> syncFolder(const std::string& path);
// The names in a folder, without "." and ".."; std::nullopt when it cannot be read.
std::optional<std::vector<std::string>> folderNames(const std::string& path);

// Where the files facility reports what a caller's result cannot show (an operation that waited for
// another program, or gave up): one line at a time. Nothing is reported until a receiver is set.
void setFileNotices(void (*receiver)(std::string_view line));
// Reports one line to the receiver, if any (the backends' side).
void fileNotice(std::string_view line);

// What is at the path, or std::nullopt when the system cannot say (nothing there, no access, empty path).
std::optional<FileInfo> fileInfo(const std::string& path);
// What the path's own name is, a link not followed (as lstat): a link is `link`, neither regular nor a
// folder. The folders above it are followed.
std::optional<FileInfo> linkInfo(const std::string& path);
// Creates the folder and any missing parents with permission bits 0755 (whatever the umask allows).
// True when it exists as a folder afterwards.
bool makeFolders(const std::string& path);

} // namespace vt::platform
