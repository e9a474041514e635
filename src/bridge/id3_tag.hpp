#pragma once
// The ID3v2 tag that names a saved track in music players, and the test for a tag the service's file
// carries already.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::bridge {

// What the tag says about a saved track. An empty genre leaves its frame out.
struct TrackTags {
    std::string title;
    std::string genre;
    std::string id;
};

// An ID3v2 header is this long; it opens the file, so this many bytes decide whether a tag is there.
constexpr std::size_t id3HeaderBytes = 10;

// Longer texts are cut to this many characters (never inside a character): a title can be as long as a
// request line, and a player shows no more than a line of it anyway.
constexpr std::size_t maxTagTextChars = 1024;

// The description of the user-defined text frame that carries the track's id.
constexpr std::string_view trackIdDescription = "Veltrino track id";

// The whole tag's size, header included, when `head` opens with a well-formed ID3v2 header; std::nullopt
// when it does not (versions 2.2 to 2.4), or holds fewer than id3HeaderBytes bytes.
std::optional<std::uint32_t> id3v2TagSize(std::string_view head);

// An ID3v2.3 tag (read by the widest range of players) with UTF-16 texts: the title (TIT2), the genre
// (TCON, when given), "Veltrino" as the album (TALB) and the id in a TXXX frame. Invalid UTF-8 in the
// texts becomes U+FFFD.
std::string id3Tag(const TrackTags& tags);

} // namespace vt::bridge
