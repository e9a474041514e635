#pragma once
// The library index: every track saved to disk, in memory behind the library lock for the life of its
// owner and in library.json in the data folder, rewritten whole whenever the index changes.
#include "platform/result.hpp"
#include "text/json_wire.hpp"

#include <cstdint>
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

// One library.json and the index read from it, behind one lock. The file is read at the first call.
class Library {
  public:
    explicit Library(std::string indexFile);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Replaces the first entry with the same ID in its place, or puts the entry in front; writes the file
    // and has it reach the disk. Empty on success; else the write's error, and the index is as it was, so
    // nothing is reported saved that a restart would not find.
    [[nodiscard]] std::string libAdd(const libEntry& entry);
    // The entries whose file exists, each with the file's current size, newest SavedAt first (stable).
    // When some file has gone, those entries leave the index and the file is rewritten.
    std::vector<libEntry> libList();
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
// The listing reply in the compact wire form, without its line feed: {"count":N,"dir":"...","entries":[...]}
// with the entries in the order given. Room for the line feed is already reserved.
std::string encodeLibraryReply(const std::vector<libEntry>& entries, std::string_view dir);
// Reads library.json's text: `null` is an empty index; anything that is not an array of entries, or a
// value of the wrong type anywhere, fails with the decoder's error text.
platform::Result<std::vector<libEntry>> decodeLibrary(std::string_view text);

} // namespace vt::store
