#pragma once
// The ID3v2 tag that names a saved track in music players, and the test for a tag the service's file
// carries already.
#include "store/descriptions.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::bridge {

// What the tag says about a saved track. An empty genre or length leaves its frames out.
struct TrackTags {
    std::string title;
    std::string genre;
    std::string id;
    std::string length; // as the service shows it ("3:12")
    // How the track was made, when it was generated here: written in frames of its own.
    std::optional<store::trackDescription> description;
};

// An ID3v2 header is this long; it opens the file, so this many bytes decide whether a tag is there.
constexpr std::size_t id3HeaderBytes = 10;

// Longer texts are cut to this many characters (never inside a character): a title can be as long as a
// request line, and a player shows no more than a line of it anyway.
constexpr std::size_t maxTagTextChars = 1024;

// The whole tag's size, header included, when `head` opens with a well-formed ID3v2 header; std::nullopt
// when it does not (versions 2.2 to 2.4), or holds fewer than id3HeaderBytes bytes.
std::optional<std::uint32_t> id3v2TagSize(std::string_view head);

// Lyrics and style are cut where a reader stops (store::maxId3TextBytes of UTF-8), never inside a character.

// An ID3v2.3 tag (read by the widest range of players) with UTF-16 texts: the title (TIT2), the genre
// (TCON, when given), "Veltrino" as the album (TALB), the length in milliseconds (TLEN, when it reads as
// [h:]m:ss), the id and the length as given in TXXX frames (store/id3_read.hpp names them), so the library
// can be rebuilt from the file; with a description, its language (TLAN, when it names one), its lyrics
// (USLT, when there are any), its style (a TXXX and COMM) and the rest of it in one more TXXX
// (store/description_tag.hpp). Invalid UTF-8 in the texts becomes U+FFFD.
std::string id3Tag(const TrackTags& tags);

} // namespace vt::bridge
