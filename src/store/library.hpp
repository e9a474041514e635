#pragma once
// The library index: every track saved to disk, in memory behind the library lock for the life of its
// owner and in library.json in the data folder, rewritten whole whenever the index changes.
#include "platform/result.hpp"
#include "text/json_wire.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::store {

// One saved track; the field order is the key order of library.json.
struct libEntry {
    std::string ID;    // the track's id on the service, the entry's key
    std::string Title; // as given when saved
    std::string Genre; // left out of the file when empty
    std::string Length;
    std::string File; // full path of the MP3 file
    std::int64_t Size = 0;
    std::string SavedAt; // local RFC 3339 time stamp, compared as text
};

// What a removal did: whether any entry had that ID, and the error's text when the index could not be
// written (the entries and their files are then kept) or a file asked to go could not be removed.
struct libRemoval {
    bool removed = false;
    std::string error;
};

// The entries kept in the index whose folder cannot be reached now (a drive unplugged, a share offline, a
// folder without access): how many, and those folders, each once, in index order.
struct libUnreachable {
    std::int64_t count = 0;
    std::vector<std::string> dirs;
};

// What a listing gives: the entries whose file is there, and those whose folder is away.
struct libListing {
    std::vector<libEntry> entries;
    libUnreachable unreachable;
};

// Whether a text can be a track's id (it names files and routes); the owner's rule.
using TrackIdCheck = std::function<bool(std::string_view id)>;

// One library.json and the index read from it, behind one lock. The file is read at the first call.
class Library {
  public:
    // `validId` decides which ids found in saved files' tags and names are taken (none: any non-empty).
    explicit Library(std::string indexFile, TrackIdCheck validId = {});
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Replaces the first entry with the same ID in its place, or puts the entry in front; writes the file
    // and has it reach the disk. On failure the write's error, and the index is as it was, so
    // nothing is reported saved that a restart would not find.
    platform::Result<void> libAdd(const libEntry& entry);
    // The entries whose file exists, each with the file's current size, newest SavedAt first (stable).
    // An entry leaves the index only when its file is gone from a folder that is there; one whose folder
    // cannot be reached is kept, and counted in `unreachable` instead of listed. Before that, when
    // `saveFolder` is given and it changed since it was last looked at (another folder, or its modification
    // time), the MP3 files in it that no entry names are read (not its subfolders, never through a link):
    // one of ours becomes an entry again, or takes over the entry of its id whose file is gone (a file
    // renamed by hand). The file is rewritten when the index changed. No folder is made.
    libListing libList(const std::string& saveFolder);
    // The same without looking at a save folder: the entries alone.
    std::vector<libEntry> libList();
    // The index as it stands, in its stored order: no file or folder is looked at and nothing is dropped,
    // for a caller that reads entries' fields and not their files' presence.
    std::vector<libEntry> libEntries();
    // A copy of the first entry with that ID and true; an empty entry and false when there is none.
    std::pair<libEntry, bool> libFind(const std::string& id);
    // Removes every entry with that ID (and, with `deleteFile`, their files); writes the file when any
    // was removed.
    [[nodiscard]] libRemoval libRemove(const std::string& id, bool deleteFile);

    struct Index;

  private:
    std::unique_ptr<Index> index_;
};

// The text of library.json for these entries: two-space indent, no final line feed, "[]" when empty. Each
// entry is an object with the keys id, title, genre and length (when not empty), file, size, savedAt.
std::string encodeLibrary(const std::vector<libEntry>& entries);
// The listing reply in the compact wire form, without its line feed:
// {"count":N,"dir":"...","entries":[...],"unreachable":{"count":N,"dirs":[...]}} with the entries in the
// order given. Room for the line feed is already reserved.
std::string encodeLibraryReply(const std::vector<libEntry>& entries, std::string_view dir,
                               const libUnreachable& unreachable = {});
// Reads library.json's text: `null` is an empty index; anything that is not an array of entries, or a
// value of the wrong type anywhere, fails with the decoder's error text.
platform::Result<std::vector<libEntry>> decodeLibrary(std::string_view text);

} // namespace vt::store
