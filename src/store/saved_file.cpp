#include "store/saved_file.hpp"

#include "platform/files.hpp"
#include "store/id3_read.hpp"
#include "store/time_stamp.hpp"

#include <algorithm>
#include <cctype>

namespace vt::store {

namespace {

constexpr std::string_view trackSuffix = ".mp3";

// The file's first `count` bytes (fewer at its end); std::nullopt when a read fails.
std::optional<std::string> readHead(platform::File& file, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const std::optional<std::size_t> n = file.readAt(got, bytes.data() + got, count - got);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        got += *n;
    }
    bytes.resize(got);
    return bytes;
}

// The tag that opens the file, read up to maxId3ReadBytes; std::nullopt when there is none, it cannot be
// read, or the file ends before the tag does (its size lies).
std::optional<Id3Read> tagOf(platform::File& file) {
    constexpr std::size_t headerBytes = 10;
    const std::optional<std::string> header = readHead(file, headerBytes);
    if (!header || header->size() < headerBytes || header->substr(0, 3) != "ID3") return std::nullopt;
    std::size_t declared = 0;
    for (std::size_t i = 6; i < headerBytes; ++i)
        declared = (declared << 7) | (static_cast<unsigned char>((*header)[i]) & 0x7F);
    const std::size_t wanted = std::min(headerBytes + declared, maxId3ReadBytes);
    const std::optional<std::string> bytes = readHead(file, wanted);
    if (!bytes || bytes->size() < wanted) return std::nullopt;
    platform::Result<Id3Read> tag = readId3(*bytes);
    if (!tag) return std::nullopt;
    return std::move(*tag);
}

// The title a name gives: its stem without the "-<id>" ending, its hyphens read as the spaces they stood
// for; "track-<id>" when nothing is left, as a save without a title names it.
std::string titleFromName(std::string_view name, const std::string& id) {
    std::string_view stem = name.substr(0, name.size() - trackSuffix.size());
    if (stem.size() > id.size() && stem.ends_with(id) && stem[stem.size() - id.size() - 1] == '-')
        stem.remove_suffix(id.size() + 1);
    std::string title(stem);
    std::replace(title.begin(), title.end(), '-', ' ');
    const std::size_t first = title.find_first_not_of(' ');
    if (first == std::string::npos) return "track-" + id;
    title = title.substr(first, title.find_last_not_of(' ') - first + 1);
    return title;
}

} // namespace

bool isTrackFileName(std::string_view name) {
    if (name.size() <= trackSuffix.size()) return false;
    const std::string_view end = name.substr(name.size() - trackSuffix.size());
    return std::equal(end.begin(), end.end(), trackSuffix.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::string idInFileName(std::string_view name) {
    // A save's name has no space (its title's spaces became hyphens); another program's ("Artist -
    // Title.mp3", "Around-the-World.mp3") is told apart by that and by an end without a digit.
    if (!isTrackFileName(name) || name.find(' ') != std::string_view::npos) return {};
    const std::string_view stem = name.substr(0, name.size() - trackSuffix.size());
    const std::size_t dash = stem.rfind('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view id = stem.substr(dash + 1);
    if (id.find_first_of("0123456789") == std::string_view::npos) return {};
    return std::string(id);
}

std::string lengthText(std::int64_t milliseconds) {
    const std::int64_t seconds = (milliseconds + 500) / 1000;
    const std::int64_t rest = seconds % 60;
    return std::to_string(seconds / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

std::optional<libEntry> entryFromSavedFile(const std::string& path, std::string_view name,
                                           const TrackIdCheck& validId) {
    platform::File file = platform::File::openRegular(path);
    if (!file.isOpen()) return std::nullopt;
    const std::optional<platform::FileInfo> info = file.info();
    if (!info || !info->regular || info->size <= minSavedTrackBytes) return std::nullopt;
    const std::optional<Id3Read> tag = tagOf(file);
    const auto accepted = [&](const std::string& id) { return !id.empty() && (!validId || validId(id)); };

    libEntry entry;
    if (tag && accepted(tag->trackId))
        entry.ID = tag->trackId;
    else if (std::string fromName = idInFileName(name); accepted(fromName))
        entry.ID = std::move(fromName);
    else
        return std::nullopt; // a foreign file: left alone
    entry.Title = tag && !tag->title.empty() ? tag->title : titleFromName(name, entry.ID);
    if (tag) {
        entry.Genre = tag->genre;
        if (const std::string* stored = tag->userText(lengthFrameDescription); stored && !stored->empty())
            entry.Length = *stored;
        else if (tag->lengthMs)
            entry.Length = lengthText(*tag->lengthMs);
    }
    entry.File = path;
    entry.Size = info->size;
    entry.SavedAt = formatStamp(info->modTime);
    return entry;
}

} // namespace vt::store
