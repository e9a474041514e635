#pragma once
// How a track's description lies in its file's ID3 tag, both ways: the lyrics in USLT, the style in a TXXX
// of its own (and in COMM, for players that show only comments), the language in TLAN and USLT as an ISO
// 639-2 code, and what has no standard frame (the title, genre, language and length asked for) in one
// more TXXX, a small JSON object. The tag writer (bridge/id3_tag.hpp) and a library rebuilt from the
// files (which reads tags with id3_read.hpp) both go by what is here.
#include "store/descriptions.hpp"
#include "store/id3_read.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vt::store {

// The descriptions of the user-defined text frames.
constexpr std::string_view styleFrameDescription = "Veltrino style";
constexpr std::string_view requestFrameDescription = "Veltrino description";

// The three-letter code of a service's language code ("ja" -> "jpn"); empty when it names no language
// ("unknown", for instrumentals, or a code not known here).
std::string_view iso639For(std::string_view lang);

// The request frame keeps this many characters of the title, genre and language at most, as a player's
// title frame does: their JSON, escapes and all, then stays far inside a reader's text limit, where a
// longer one would be cut and read as no description at all.
constexpr std::size_t maxRequestTextChars = 1024;

// The request frame's value: {"title", "genre", "lang", "duration"}.
std::string requestFrameValue(const trackDescription& d);

// The description a tag carries, when it carries the request frame: that frame, then the style from its
// frame (else the first COMM without a descriptor) and the lyrics from the first USLT.
std::optional<trackDescription> descriptionFromTag(const Id3Read& tag);

// The description in the tag of the saved file at `path`, when it carries one and names the track
// `trackId` (a file renamed from another track's is not taken at its word). Only a regular file whose own
// name is not a link is read, and no more of it than its tag.
std::optional<trackDescription> descriptionInFile(const std::string& path, const std::string& trackId);

} // namespace vt::store
