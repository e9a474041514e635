// The portable half of the files facility: whole-file reads and writes over the File backend.
#include "platform/files.hpp"

#include <atomic>
#include <new>

namespace vt::platform {

namespace {
std::atomic<void (*)(std::string_view)> noticeReceiver{nullptr};
} // namespace

void setFileNotices(void (*receiver)(std::string_view line)) {
    noticeReceiver = receiver;
}

void fileNotice(std::string_view line) {
    if (auto receiver = noticeReceiver.load()) receiver(line);
}

std::string pathError(const std::string& op, const std::string& path, int err) {
    return op + " " + path + ": " + errorText(err);
}

bool holdsNul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

std::string nulPathError(const std::string& op, const std::string& path) {
    std::string shown;
    for (char c : op + " " + path) { // a rename's operation names a path too
        if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return shown + ": the path holds a NUL character";
}

File File::refused(const std::string& path, std::string error) {
    File f(-1, path);
    f.error_ = std::move(error);
    return f;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    File file = File::openRead(path);
    if (!file.isOpen()) return std::nullopt;
    try {
        std::string content;
        if (auto info = file.info(); info && info->size > 0)
            content.reserve(static_cast<std::size_t>(info->size));
        char buf[65536];
        for (;;) {
            auto n = file.read(buf, sizeof buf);
            if (!n) return std::nullopt;
            if (*n == 0) break;
            content.append(buf, *n);
        }
        return content;
    } catch (const std::bad_alloc&) {
        return std::nullopt; // larger than memory: treated as unreadable
    }
}

Result<void> writeWholeFile(const std::string& path, std::string_view data, bool sync) {
    File file = File::create(path, 0644);
    if (!file.isOpen() || !file.write(data) || (sync && !file.sync()) || !file.close())
        return Failure{file.error()};
    return {};
}

namespace {

// The temporary file made new, so a link planted under its name is never written through: a stale one
// (a crash's leftover, or a planted link) is removed first, without following it.
Result<void> writeNewFile(const std::string& path, std::string_view data) {
    if (linkInfo(path)) (void)removeFile(path);
    File file = File::createNew(path, 0644);
    if (!file.isOpen() || !file.write(data) || !file.sync() || !file.close()) return Failure{file.error()};
    return {};
}

} // namespace

Result<void> replaceFile(const std::string& path, std::string_view data) {
    std::string tmp = path + ".tmp";
    if (Result<void> written = writeNewFile(tmp, data); !written) {
        // A full disk leaves a cut-short temporary file; the old file stays whole beside it.
        (void)removeFile(tmp);
        return written;
    }
    return renameDurably(tmp, path);
}

} // namespace vt::platform
