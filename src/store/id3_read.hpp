#pragma once
// Reads the ID3v2 tag (versions 2.2, 2.3 and 2.4) that opens an MP3 file: the frames a saved track's
// description is rebuilt from. A tag is outside input: every size in it is checked against the bytes there
// are, unsynchronisation and extended headers are undone, and what cannot be read (compressed or
// encrypted frames, unknown flags) is left out or refused, never guessed at.
#include "platform/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::store {

// A text frame with a language and a description: lyrics (USLT) and comments (COMM).
struct Id3LanguageText {
    std::string language; // three letters as stored ("eng"), empty when not letters
    std::string description;
    std::string text;
};

// A user-defined text frame (TXXX).
struct Id3UserText {
    std::string description;
    std::string value;
};

// What a tag says. Texts are UTF-8, without NULs; a frame given twice counts once, the first.
struct Id3Read {
    int version = 0;                       // 2, 3 or 4: the major version of ID3v2
    std::string title;                     // TIT2
    std::string genre;                     // TCON, with numeric references ("(17)", "17") read as their names
    std::string language;                  // TLAN
    std::optional<std::int64_t> lengthMs;  // TLEN: the audio's length in milliseconds
    std::string trackId;                   // the user-defined text of trackIdFrameDescription
    std::vector<Id3UserText> userTexts;    // every TXXX, in tag order
    std::vector<Id3LanguageText> lyrics;   // every USLT, in tag order
    std::vector<Id3LanguageText> comments; // every COMM, in tag order
    bool cut = false; // the bytes given ended inside the tag: the frames after that point are missing

    // The value of the first TXXX with this description (compared exactly), or nullptr.
    const std::string* userText(std::string_view description) const;
};

// The descriptions of the user-defined text frames that carry a saved track's id, and its length as the
// service shows it ("3:12"; TLEN holds it in milliseconds for players).
constexpr std::string_view trackIdFrameDescription = "Veltrino track id";
constexpr std::string_view lengthFrameDescription = "Veltrino length";

// The most bytes of a tag a reader needs to look at: a larger tag (a cover picture in front) is read up to
// here, its later frames left out (`cut`).
constexpr std::size_t maxId3ReadBytes = 1 << 20;

// Texts longer than this many bytes are cut back to a whole character.
constexpr std::size_t maxId3TextBytes = 64 * 1024;

// Reads the tag at the start of `bytes` (the file's first bytes, up to the tag's end or maxId3ReadBytes).
// Fails, with the reason, when there is no ID3v2 header, when a size in the tag runs past the tag, or when
// the tag uses what cannot be read (tag-wide compression in v2.2, unknown header flags). `bytes` may stop
// before the tag's end: the frames given whole are read and `cut` is set.
platform::Result<Id3Read> readId3(std::string_view bytes);

} // namespace vt::store
