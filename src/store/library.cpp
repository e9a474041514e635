#include "store/library.hpp"

#include "appdata/log.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "store/data_file.hpp"
#include "store/saved_file.hpp"
#include "store/stored_path.hpp"
#include "text/json_read.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vt::store {

// The index and its loaded flag, guarded by the library lock for the whole of each operation.
struct Library::Index {
    Index(std::string file, TrackIdCheck validId)
        : file(std::move(file)),
          forgottenFile(platform::joinPath(platform::parentFolder(this->file), "forgotten.json")),
          validId(std::move(validId)) {}
    const std::string file;
    // The ids removed and not saved again, beside library.json (whose format stays as it is): a removal
    // that kept its file is not undone by the next start's look at the save folder.
    const std::string forgottenFile;
    const TrackIdCheck validId;
    std::mutex lock;
    std::vector<libEntry> index;
    bool loaded = false;
    // Each entry's part of library.json, in step with `index` when both have the same size, else made
    // again at the next write. A change then encodes only the entries it touches: a save into a large
    // library does not encode all the others again.
    std::vector<std::string> parts;
    // The save folder as last looked at, and its modification time then: a listing reads the folder again
    // only when either changed. No time when the folder changed too lately to trust its time to move again.
    std::string scannedFolder;
    std::optional<std::time_t> scannedModTime;
    // The ids removed and not saved again since, as forgottenFile holds them: a file of one of them still
    // in the save folder (kept at the removal, or an older copy under another title) is not taken back by a
    // scan.
    std::unordered_set<std::string> forgottenIds;
};

namespace {

using Lib = Library::Index;

bool partsInStep(const Lib& lib) {
    return lib.parts.size() == lib.index.size();
}

// One entry as it stands in library.json: the line feed and indent before it, then the object.
std::string entryPart(const libEntry& entry) {
    std::string whole = encodeLibrary({entry}); // "[" + the part + "\n]"
    return whole.substr(1, whole.size() - 3);
}

// Brings the part of entry `i` up to date; a part that cannot be made puts all of them out of step.
void renewPart(Lib& lib, std::size_t i) {
    if (!partsInStep(lib)) return;
    try {
        lib.parts[i] = entryPart(lib.index[i]);
    } catch (const std::exception&) {
        lib.parts.clear();
    }
}

// The text of library.json from the parts, as encodeLibrary writes it.
std::string joinParts(const std::vector<std::string>& parts) {
    if (parts.empty()) return "[]";
    std::size_t bytes = 2 + parts.size();
    for (const std::string& part : parts)
        bytes += part.size();
    std::string text;
    text.reserve(bytes);
    text.push_back('[');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text.push_back(',');
        text += parts[i];
    }
    text += "\n]";
    return text;
}

// Reads the removed ids once per process, with library.json; a file that does not read leaves none.
void loadForgotten(Lib& lib) {
    std::optional<std::string> text = platform::readWholeFile(lib.forgottenFile);
    if (!text) return;
    text::Json ids = text::Json::parse(*text, nullptr, false);
    if (!ids.is_array()) {
        appdata::logf("removed tracks' list unreadable, starting without it: {}", lib.forgottenFile);
        return;
    }
    for (const text::Json& id : ids)
        if (id.is_string()) lib.forgottenIds.insert(id.get<std::string>());
}

// Writes the removed ids whole and durably, sorted so the file does not change with the set's order.
platform::Result<void> writeForgotten(const Lib& lib) {
    std::vector<std::string> sorted(lib.forgottenIds.begin(), lib.forgottenIds.end());
    std::sort(sorted.begin(), sorted.end());
    try {
        return writeDataFile(lib.forgottenFile, text::encodeJSONIndented(text::Json(sorted)));
    } catch (const std::exception& ex) {
        return platform::Failure{ex.what()};
    }
}

// Reads library.json once per process; runs with the lock held. The flag is set first, so a failed read
// is not tried again and the next write replaces the file. The parts are made at the first write.
void libLoad(Lib& lib) {
    if (lib.loaded) return;
    lib.loaded = true;
    loadForgotten(lib);
    std::optional<std::string> text = platform::readWholeFile(lib.file);
    if (!text) return;
    platform::Result<std::vector<libEntry>> entries = decodeLibrary(*text);
    if (!entries) {
        appdata::logf("library index unreadable, starting fresh: {}", entries.error());
        lib.index.clear();
        return;
    }
    lib.index = std::move(*entries);
    // The file of an entry stored with U+FFFD in its path is found by its name on disk, so a listing
    // does not drop it; library.json keeps the text it had.
    for (libEntry& e : lib.index) {
        if (e.File.find("\xEF\xBF\xBD") == std::string::npos) continue;
        if (auto onDisk = findStoredPath(e.File)) e.File = std::move(*onDisk);
    }
}

// Rewrites library.json whole and durably; runs with the lock held. A failure leaves the old file whole and
// gives the error's text.
platform::Result<void> libFlush(Lib& lib) {
    try {
        if (!partsInStep(lib)) {
            lib.parts.clear();
            lib.parts.reserve(lib.index.size());
            for (const libEntry& e : lib.index)
                lib.parts.push_back(entryPart(e));
        }
        return writeDataFile(lib.file, joinParts(lib.parts));
    } catch (const std::exception& ex) {
        lib.parts.clear();
        return platform::Failure{ex.what()};
    }
}

// Keeps the entries, and their parts, for which keep(position) holds, in their order; gives the old
// positions of those kept.
template <typename Keep> std::vector<std::size_t> keepOnly(Lib& lib, Keep keep) {
    const bool inStep = partsInStep(lib);
    std::vector<std::size_t> from;
    for (std::size_t i = 0; i < lib.index.size(); ++i) {
        if (!keep(i)) continue;
        const std::size_t to = from.size();
        if (to != i) {
            lib.index[to] = std::move(lib.index[i]);
            if (inStep) lib.parts[to] = std::move(lib.parts[i]);
        }
        from.push_back(i);
    }
    lib.index.resize(from.size());
    if (inStep) lib.parts.resize(from.size());
    return from;
}

// Applies one member of an entry object; false with `error` set for a value of the wrong type.
bool applyEntryMember(const text::JsonMember& member, libEntry& entry, std::string& error) {
    struct TextField {
        const char* key;
        std::string libEntry::*field;
    };
    static const TextField texts[] = {{"id", &libEntry::ID},       {"title", &libEntry::Title},
                                      {"genre", &libEntry::Genre}, {"length", &libEntry::Length},
                                      {"file", &libEntry::File},   {"savedAt", &libEntry::SavedAt}};
    for (const auto& t : texts) {
        if (!text::keyMatches(member.key, t.key)) continue;
        if (text::readText(member.value, entry.*t.field)) return true;
        error = text::jsonTypeError(member.value, std::string("libEntry.") + t.key, "string");
        return false;
    }
    if (text::keyMatches(member.key, "size")) {
        if (text::readInt64(member.value, entry.Size)) return true;
        error = text::jsonTypeError(member.value, "libEntry.size", "int64");
        return false;
    }
    return true; // unknown keys are ignored
}

// One entry object, keys in record order; genre and length only when not empty.
void writeEntry(text::JsonWriter& w, const libEntry& e) {
    w.beginObject();
    w.key("id").string(e.ID);
    w.key("title").string(e.Title);
    if (!e.Genre.empty()) w.key("genre").string(e.Genre);
    if (!e.Length.empty()) w.key("length").string(e.Length);
    w.key("file").string(e.File);
    w.key("size").integer(e.Size);
    w.key("savedAt").string(e.SavedAt);
    w.endObject();
}

// The bytes of the entries' texts, to size an encoding's buffer once.
std::size_t textBytes(const std::vector<libEntry>& entries) {
    std::size_t n = 0;
    for (const libEntry& e : entries)
        n += e.ID.size() + e.Title.size() + e.Genre.size() + e.Length.size() + e.File.size() +
             e.SavedAt.size();
    return n;
}

// Where a file's entry stands when the file cannot be asked about.
enum class Absence { Gone, Unreachable };

// Tells a file gone from its folder from one whose folder is away: the folder is read once per listing
// (its names kept), and the file is gone only when the folder reads and does not name it. A folder that
// cannot be read (missing, a drive or share away, no access) keeps its entries.
class FolderLook {
  public:
    Absence absence(const std::string& file) {
        const std::string folder = platform::parentFolder(file);
        auto [at, fresh] = folders_.try_emplace(folder);
        if (fresh) {
            if (auto names = platform::folderNames(folder)) {
                at->second.readable = true;
                for (const std::string& name : *names)
                    at->second.names.insert(platform::pathComparisonKey(name));
            }
        }
        const Seen& seen = at->second;
        // A name still there that cannot be asked about (a folder that lists but cannot be entered) is
        // no file gone either.
        if (seen.readable && !seen.names.count(platform::pathComparisonKey(platform::fileNameOf(file))))
            return Absence::Gone;
        return Absence::Unreachable;
    }

  private:
    struct Seen {
        bool readable = false;
        std::unordered_set<std::string> names;
    };
    std::unordered_map<std::string, Seen> folders_;
};

// Reads the save folder when it changed since the last look, and takes in the saved tracks no entry names:
// a new entry, in front of the others, or the entry of the same id whose own file is gone, which then
// names the file found. Never a second entry for one id. Runs with the lock held; true when the index
// changed.
bool scanSaveFolder(Lib& lib, const std::string& folder) {
    if (folder.empty()) return false;
    const std::optional<platform::FileInfo> there = platform::fileInfo(folder);
    if (!there || !there->folder) return false;
    if (folder == lib.scannedFolder && lib.scannedModTime == there->modTime) return false;
    std::optional<std::vector<std::string>> names = platform::folderNames(folder);
    if (!names) return false;
    lib.scannedFolder = folder;
    // A change in the same second as this look may leave the folder's time where it is: such a folder is
    // read again at the next listing, until its time is older.
    const bool settled = there->modTime < std::time(nullptr) - 1;
    lib.scannedModTime = settled ? std::optional(there->modTime) : std::nullopt;

    std::unordered_set<std::string> named;
    named.reserve(lib.index.size());
    for (const libEntry& e : lib.index)
        named.insert(platform::pathComparisonKey(e.File));
    std::unordered_map<std::string, std::size_t> byId; // the first entry of each id
    for (std::size_t i = lib.index.size(); i-- > 0;)
        byId[lib.index[i].ID] = i;

    std::sort(names->begin(), names->end());
    std::vector<libEntry> found;
    std::unordered_set<std::string> foundIds;
    bool changed = false;
    for (const std::string& name : *names) {
        if (!isTrackFileName(name)) continue;
        const std::string path = platform::joinPath(folder, name);
        const std::string key = platform::pathComparisonKey(path);
        if (named.count(key)) continue;
        std::optional<libEntry> entry = entryFromSavedFile(path, name, lib.validId);
        if (!entry || foundIds.count(entry->ID) || lib.forgottenIds.count(entry->ID)) continue;
        if (auto same = byId.find(entry->ID); same != byId.end()) {
            libEntry& kept = lib.index[same->second];
            // Its own file is there: this one is a copy, left alone.
            if (platform::fileInfo(kept.File)) continue;
            kept.File = std::move(entry->File);
            kept.Size = entry->Size;
            named.insert(key);
            renewPart(lib, same->second);
            changed = true;
            continue;
        }
        foundIds.insert(entry->ID);
        found.push_back(std::move(*entry));
    }
    if (found.empty()) return changed;
    // The newest in front, as saves would have put them.
    std::stable_sort(found.begin(), found.end(),
                     [](const libEntry& a, const libEntry& b) { return a.SavedAt > b.SavedAt; });
    const bool inStep = partsInStep(lib);
    lib.index.insert(lib.index.begin(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
    if (inStep) {
        lib.parts.insert(lib.parts.begin(), found.size(), std::string());
        for (std::size_t i = 0; i < found.size(); ++i)
            renewPart(lib, i);
    }
    appdata::logf("library index: {} saved track{} found again in the save folder", found.size(),
                  found.size() == 1 ? "" : "s");
    return true;
}

} // namespace

std::string encodeLibrary(const std::vector<libEntry>& entries) {
    std::string out;
    // The indented form adds about 140 bytes of keys, quotes and indent to each entry's texts.
    out.reserve(2 + textBytes(entries) + 160 * entries.size());
    text::JsonWriter w(out, text::JsonWriter::Layout::Indented);
    w.beginArray();
    for (const libEntry& e : entries)
        writeEntry(w, e);
    w.endArray();
    return out;
}

std::string encodeLibraryReply(const std::vector<libEntry>& entries, std::string_view dir,
                               const libUnreachable& unreachable) {
    std::string out;
    // Keys and punctuation add at most about 100 bytes to each entry's texts; the slack covers the line
    // feed the reply ends with.
    out.reserve(64 + 2 * dir.size() + textBytes(entries) + 100 * entries.size());
    text::JsonWriter w(out);
    // The reply's own keys are sorted; each entry keeps its record order.
    w.beginObject();
    w.key("count").integer(static_cast<std::int64_t>(entries.size()));
    w.key("dir").string(dir);
    w.key("entries").beginArray();
    for (const libEntry& e : entries)
        writeEntry(w, e);
    w.endArray();
    w.key("unreachable").beginObject();
    w.key("count").integer(unreachable.count);
    w.key("dirs").beginArray();
    for (const std::string& d : unreachable.dirs)
        w.string(d);
    w.endArray();
    w.endObject();
    w.endObject();
    return out;
}

platform::Result<std::vector<libEntry>> decodeLibrary(std::string_view text) {
    platform::Result<text::ShallowJson> doc = text::readShallowJson(text, text::JsonExtent::WholeText);
    if (!doc) return platform::Failure{doc.error()};
    std::vector<libEntry> entries;
    if (doc->kind == text::JsonKind::Null) return entries;
    if (doc->kind != text::JsonKind::Array)
        return platform::Failure{text::jsonTypeError(doc->kind, "the library index", "[]libEntry")};
    entries.reserve(doc->elements.size());
    for (const text::JsonElement& element : doc->elements) {
        libEntry entry; // a null element stays an empty entry
        if (element.kind != text::JsonKind::Null && element.kind != text::JsonKind::Object)
            return platform::Failure{jsonTypeError(element.kind, "the library index", "libEntry")};
        std::string error;
        for (const text::JsonMember& member : element.members)
            if (!applyEntryMember(member, entry, error)) return platform::Failure{error};
        entries.push_back(std::move(entry));
    }
    return entries;
}

Library::Library(std::string indexFile, TrackIdCheck validId)
    : index_(std::make_unique<Index>(std::move(indexFile), std::move(validId))) {}

Library::~Library() = default;

platform::Result<void> Library::libAdd(const libEntry& entry) {
    Lib& lib = *index_;
    std::lock_guard hold(lib.lock);
    libLoad(lib);
    // Saved again, so no longer removed; should the record's write fail, the entry stands all the same
    // (the index names it, and a scan leaves what the index names alone).
    if (lib.forgottenIds.erase(entry.ID) > 0) (void)writeForgotten(lib);
    auto same =
        std::find_if(lib.index.begin(), lib.index.end(), [&](const libEntry& e) { return e.ID == entry.ID; });
    if (same != lib.index.end()) {
        const std::size_t at = static_cast<std::size_t>(same - lib.index.begin());
        libEntry before = std::exchange(*same, entry);
        renewPart(lib, at);
        platform::Result<void> flushed = libFlush(lib);
        if (!flushed) {
            lib.index[at] = std::move(before);
            renewPart(lib, at);
        }
        return flushed;
    }
    const bool inStep = partsInStep(lib);
    lib.index.insert(lib.index.begin(), entry);
    if (inStep) {
        lib.parts.emplace(lib.parts.begin());
        renewPart(lib, 0);
    }
    platform::Result<void> flushed = libFlush(lib);
    if (!flushed) {
        const bool stillInStep = partsInStep(lib);
        lib.index.erase(lib.index.begin());
        if (stillInStep) lib.parts.erase(lib.parts.begin());
    }
    return flushed;
}

libListing Library::libList(const std::string& saveFolder) {
    Lib& lib = *index_;
    std::lock_guard hold(lib.lock);
    libLoad(lib);
    const bool found = scanSaveFolder(lib, saveFolder);
    // One question to the file system per entry: whether the file is there, and its size. A folder is
    // read only for an entry whose file is not there.
    std::vector<std::optional<std::int64_t>> sizes;
    sizes.reserve(lib.index.size());
    std::vector<bool> away(lib.index.size(), false);
    FolderLook folders;
    libListing listing;
    bool dropped = false;
    for (std::size_t i = 0; i < lib.index.size(); ++i) {
        const libEntry& e = lib.index[i];
        auto info = platform::fileInfo(e.File);
        sizes.push_back(info ? std::optional(info->size) : std::nullopt);
        if (info) continue;
        if (folders.absence(e.File) == Absence::Gone) {
            dropped = true;
            continue;
        }
        away[i] = true;
        ++listing.unreachable.count;
        const std::string folder = platform::parentFolder(e.File);
        auto& dirs = listing.unreachable.dirs;
        if (std::find(dirs.begin(), dirs.end(), folder) == dirs.end()) dirs.push_back(folder);
    }
    if (dropped) {
        // The kept entries, with their current sizes, become the index: moved up in place, not copied. An
        // entry whose folder is away keeps its stored size.
        const std::vector<std::size_t> from =
            keepOnly(lib, [&](std::size_t i) { return sizes[i].has_value() || away[i]; });
        for (std::size_t k = 0; k < from.size(); ++k) {
            sizes[k] = sizes[from[k]];
            away[k] = away[from[k]];
            if (!sizes[k] || lib.index[k].Size == *sizes[k]) continue;
            lib.index[k].Size = *sizes[k];
            renewPart(lib, k);
        }
        sizes.resize(from.size());
        away.resize(from.size());
    }
    // A failure leaves the old file, and the next change writes the index again.
    if (dropped || found) (void)libFlush(lib);
    // Newest first, stable. The order is found over positions, so each entry is copied once, straight
    // into its place in the caller's list.
    std::vector<std::size_t> order;
    order.reserve(lib.index.size());
    for (std::size_t i = 0; i < lib.index.size(); ++i)
        if (sizes[i]) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return lib.index[a].SavedAt > lib.index[b].SavedAt;
    });
    listing.entries.reserve(order.size());
    for (std::size_t i : order)
        listing.entries.emplace_back(lib.index[i]).Size = *sizes[i];
    return listing;
}

std::vector<libEntry> Library::libList() {
    return libList(std::string()).entries;
}

std::vector<libEntry> Library::libEntries() {
    Lib& lib = *index_;
    std::lock_guard hold(lib.lock);
    libLoad(lib);
    return lib.index;
}

std::pair<libEntry, bool> Library::libFind(const std::string& id) {
    Lib& lib = *index_;
    std::lock_guard hold(lib.lock);
    libLoad(lib);
    for (const libEntry& e : lib.index)
        if (e.ID == id) return {e, true};
    return {libEntry{}, false};
}

libRemoval Library::libRemove(const std::string& id, bool deleteFile) {
    Lib& lib = *index_;
    std::lock_guard hold(lib.lock);
    libLoad(lib);
    auto matches = [&](const libEntry& e) { return e.ID == id; };
    if (std::none_of(lib.index.begin(), lib.index.end(), matches)) return {};
    std::vector<std::string> files;
    if (deleteFile)
        for (const libEntry& e : lib.index)
            if (matches(e)) files.push_back(e.File);
    // Removed is removed: once acknowledged, no look at the save folder brings the track back, in this
    // process or after a restart. The record is on the disk before the index changes.
    const bool newlyForgotten = lib.forgottenIds.insert(id).second;
    if (platform::Result<void> recorded = writeForgotten(lib); !recorded) {
        if (newlyForgotten) lib.forgottenIds.erase(id);
        return {true, recorded.error()};
    }
    std::vector<libEntry> before = lib.index;
    keepOnly(lib, [&](std::size_t i) { return !matches(lib.index[i]); });
    // A removal the disk did not take is not acknowledged: a power cut would bring the entry back.
    if (platform::Result<void> flushed = libFlush(lib); !flushed) {
        lib.index = std::move(before);
        lib.parts.clear();
        if (newlyForgotten) {
            lib.forgottenIds.erase(id);
            (void)writeForgotten(lib);
        }
        return {true, flushed.error()};
    }
    // The files go once the index no longer names them, so no power cut leaves an entry without its file;
    // their removal reaches the disk before the reply. A file already gone is no failure. The platform's
    // call: a narrow path given to the standard library is read in the system's code page on Windows.
    // A file that could not be removed, or whose removal did not reach the disk, is reported: the entry
    // has gone, but the deletion asked for was not done.
    for (const std::string& file : files) {
        platform::Result<void> removed = platform::removeFile(file);
        if (!removed && platform::fileInfo(file)) return {true, removed.error()};
        if (platform::Result<void> synced = platform::syncFolder(platform::parentFolder(file)); !synced)
            return {true, synced.error()};
    }
    return {true, {}};
}

} // namespace vt::store
