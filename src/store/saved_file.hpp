#pragma once
// A file in the save folder that no library entry names: what its ID3 tag, else its name, says it is. The
// library rebuilds its entries from these when the index has lost them (copied to a new machine, written
// before a crash, renamed by hand).
#include "store/library.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::store {

// A file of this size or smaller is no saved track, as a save holds it.
constexpr std::int64_t minSavedTrackBytes = 1024;

// Whether a name in the save folder may be a saved track's: it ends in ".mp3", in any letter case.
bool isTrackFileName(std::string_view name);

// The id a saved file's name ends with, after its last "-": "Night-Drive-42.mp3" gives "42". Empty when the
// name has none, or is not named as a save names files: one with a space, or whose end holds no digit.
std::string idInFileName(std::string_view name);

// A length in milliseconds as the service shows lengths: 192000 gives "3:12" (whole seconds, rounded).
std::string lengthText(std::int64_t milliseconds);

// The entry of the track whose file is at `path` (named `name` in its folder): the id from our tag, else
// from the name, when `validId` accepts it; title, genre and length from the tag (the title else from the
// name); size and savedAt from the file. std::nullopt for a file that is not one of ours (no id), not a
// regular file (a link is never followed), no larger than minSavedTrackBytes, or unreadable. A tag whose
// sizes lie counts as no tag.
std::optional<libEntry> entryFromSavedFile(const std::string& path, std::string_view name,
                                           const TrackIdCheck& validId);

} // namespace vt::store
