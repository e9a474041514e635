#include "store/library.hpp"

#include "platform/files.hpp"
#include "shell/data_dir.hpp"
#include "shell/log.hpp"
#include "store/json_read.hpp"

#include <algorithm>
#include <mutex>
#include <numeric>

namespace vt::store {

namespace {

// The index and its loaded flag, guarded by the library lock for the whole of each operation.
struct Library {
    std::mutex lock;
    std::vector<libEntry> index;
    bool loaded = false;
    // encodeLibrary(index) as last made, empty when not known. A save puts one entry in front of the
    // others, so the next text is that entry's encoding joined to this one: a large index is not encoded
    // again on every save.
    std::string text;
};

Library& library() {
    static Library lib;
    return lib;
}

// Reads library.json once per process; runs with the lock held. The flag is set first, so a failed read
// is not tried again and the next write replaces the file.
void libLoad(Library& lib) {
    if (lib.loaded) return;
    lib.loaded = true;
    std::optional<std::string> text = platform::readWholeFile(shell::libPath());
    if (!text) return;
    std::string error;
    std::optional<std::vector<libEntry>> entries = decodeLibrary(*text, error);
    if (!entries) {
        shell::logf("library index unreadable, starting fresh: {}", error);
        lib.index.clear();
        return;
    }
    lib.index = std::move(*entries);
}

// Rewrites library.json whole; runs with the lock held. Every change of the index but a new entry in front
// forgets the text first. Failures leave the old file and are not reported: the index in memory stays in
// force.
void libFlush(Library& lib) {
    try {
        if (lib.text.empty()) lib.text = encodeLibrary(lib.index);
        platform::replaceFile(shell::libPath(), lib.text);
    } catch (const std::exception&) {
        lib.text.clear();
    }
}

// Puts a new entry in front of the index, and its encoding in front of the others' text when that is
// known: "[" + the entry + "," + the rest of the old text after its "[".
void putInFront(Library& lib, const libEntry& entry) {
    lib.index.insert(lib.index.begin(), entry);
    if (lib.text.empty()) return;
    try {
        std::string text = encodeLibrary({entry});
        if (lib.index.size() > 1) {
            text.resize(text.size() - 2); // the one entry's closing line feed and "]"
            text.push_back(',');
            text.append(lib.text, 1);
        }
        lib.text = std::move(text);
    } catch (const std::exception&) {
        lib.text.clear();
    }
}

// Applies one member of an entry object; false with `error` set for a value of the wrong type.
bool applyEntryMember(const JsonMember& member, libEntry& entry, std::string& error) {
    struct TextField {
        const char* key;
        std::string libEntry::*field;
    };
    static const TextField texts[] = {{"id", &libEntry::ID},       {"title", &libEntry::Title},
                                      {"genre", &libEntry::Genre}, {"length", &libEntry::Length},
                                      {"file", &libEntry::File},   {"savedAt", &libEntry::SavedAt}};
    for (const auto& t : texts) {
        if (!keyMatches(member.key, t.key)) continue;
        if (readText(member.value, entry.*t.field)) return true;
        error = jsonTypeError(member.value, std::string("libEntry.") + t.key, "string");
        return false;
    }
    if (keyMatches(member.key, "size")) {
        if (readInt64(member.value, entry.Size)) return true;
        error = jsonTypeError(member.value, "libEntry.size", "int64");
        return false;
    }
    return true; // unknown keys are ignored
}

// One entry object, keys in record order; genre and length only when not empty.
void writeEntry(http::JsonWriter& w, const libEntry& e) {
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

} // namespace

std::string encodeLibrary(const std::vector<libEntry>& entries) {
    std::string out;
    // The indented form adds about 140 bytes of keys, quotes and indent to each entry's texts.
    out.reserve(2 + textBytes(entries) + 160 * entries.size());
    http::JsonWriter w(out, http::JsonWriter::Layout::Indented);
    w.beginArray();
    for (const libEntry& e : entries)
        writeEntry(w, e);
    w.endArray();
    return out;
}

std::string encodeLibraryReply(const std::vector<libEntry>& entries, std::string_view dir) {
    std::string out;
    // Keys and punctuation add at most about 100 bytes to each entry's texts; the slack covers the line
    // feed the reply ends with.
    out.reserve(64 + 2 * dir.size() + textBytes(entries) + 100 * entries.size());
    http::JsonWriter w(out);
    // The reply's own keys are sorted; each entry keeps its record order.
    w.beginObject();
    w.key("count").integer(static_cast<std::int64_t>(entries.size()));
    w.key("dir").string(dir);
    w.key("entries").beginArray();
    for (const libEntry& e : entries)
        writeEntry(w, e);
    w.endArray();
    w.endObject();
    return out;
}

std::optional<std::vector<libEntry>> decodeLibrary(std::string_view text, std::string& error) {
    std::optional<ShallowJson> doc = readShallowJson(text, JsonExtent::WholeText, error);
    if (!doc) return std::nullopt;
    std::vector<libEntry> entries;
    if (doc->kind == JsonKind::Null) return entries;
    if (doc->kind != JsonKind::Array) {
        error = jsonTypeError(doc->kind, "the library index", "[]libEntry");
        return std::nullopt;
    }
    entries.reserve(doc->elements.size());
    for (const JsonElement& element : doc->elements) {
        libEntry entry; // a null element stays an empty entry
        if (element.kind != JsonKind::Null && element.kind != JsonKind::Object) {
            error = jsonTypeError(element.kind, "the library index", "libEntry");
            return std::nullopt;
        }
        for (const JsonMember& member : element.members)
            if (!applyEntryMember(member, entry, error)) return std::nullopt;
        entries.push_back(std::move(entry));
    }
    return entries;
}

void libAdd(const libEntry& entry) {
    Library& lib = library();
    std::lock_guard hold(lib.lock);
    libLoad(lib);
    auto same =
        std::find_if(lib.index.begin(), lib.index.end(), [&](const libEntry& e) { return e.ID == entry.ID; });
    if (same != lib.index.end()) {
        *same = entry;
        lib.text.clear();
    } else {
        putInFront(lib, entry);
    }
    libFlush(lib);
}

std::vector<libEntry> libList() {
    Library& lib = library();
    std::lock_guard hold(lib.lock);
    libLoad(lib);
    // One question to the file system per entry: whether the file is there, and its size.
    std::vector<std::optional<std::int64_t>> sizes;
    sizes.reserve(lib.index.size());
    bool dropped = false;
    for (const libEntry& e : lib.index) {
        auto info = platform::fileInfo(e.File);
        sizes.push_back(info ? std::optional(info->size) : std::nullopt);
        dropped = dropped || !sizes.back();
    }
    if (dropped) {
        // The kept entries, with their current sizes, become the index: moved up in place, not copied.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < lib.index.size(); ++i) {
            if (!sizes[i]) continue;
            if (kept != i) lib.index[kept] = std::move(lib.index[i]);
            lib.index[kept].Size = *sizes[i];
            sizes[kept++] = sizes[i];
        }
        lib.index.erase(lib.index.begin() + static_cast<std::ptrdiff_t>(kept), lib.index.end());
        sizes.resize(kept);
        lib.text.clear();
        libFlush(lib);
    }
    // Newest first, stable. The order is found over positions, so each entry is copied once, straight
    // into its place in the caller's list.
    std::vector<std::size_t> order(lib.index.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return lib.index[a].SavedAt > lib.index[b].SavedAt;
    });
    std::vector<libEntry> result;
    result.reserve(order.size());
    for (std::size_t i : order)
        result.emplace_back(lib.index[i]).Size = *sizes[i];
    return result;
}

std::pair<libEntry, bool> libFind(const std::string& id) {
    Library& lib = library();
    std::lock_guard hold(lib.lock);
    libLoad(lib);
    for (const libEntry& e : lib.index)
        if (e.ID == id) return {e, true};
    return {libEntry{}, false};
}

bool libRemove(const std::string& id, bool deleteFile) {
    Library& lib = library();
    std::lock_guard hold(lib.lock);
    libLoad(lib);
    auto matches = [&](const libEntry& e) { return e.ID == id; };
    if (std::none_of(lib.index.begin(), lib.index.end(), matches)) return false;
    if (deleteFile)
        for (const libEntry& e : lib.index)
            // A file already gone is no failure. The platform's call: a narrow path given to the standard
            // library is read in the system's code page on Windows, not as UTF-8.
            if (matches(e)) (void)platform::removeFile(e.File);
    lib.index.erase(std::remove_if(lib.index.begin(), lib.index.end(), matches), lib.index.end());
    lib.text.clear();
    libFlush(lib);
    return true;
}

void libResetForTest() {
    Library& lib = library();
    std::lock_guard hold(lib.lock);
    lib.index.clear();
    lib.text.clear();
    lib.loaded = false;
}

} // namespace vt::store
