/*
 * Turns the raw bytes at the front of an MP3 file into the fields of an Id3Read. readId3 checks
 * the ten-byte header, narrows a view to the tag, steps over an extended header and then walks the
 * frames, handing each readable body to readFrame. Integer helpers decode sizes, and text helpers
 * split a body at its NULs and turn it into capped UTF-8. Genres gather in a list beside the
 * result and are joined only after the walk. Undoing unsynchronisation needs a new buffer, so
 * views may point into local strings that must outlive them, while the result holds its own
 * copies.
 */
#include "store/id3_read.hpp"

#include "text/utf8.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vt::store {

namespace {

// The tag header as readId3 takes it apart: "ID3", two version bytes, one flags byte and a
// four-byte size that does not count these ten.
constexpr std::size_t headerBytes = 10;

// The ID3v1 genres that a TCON of "(17)" or "17" names by number.
constexpr std::array<std::string_view, 80> numberedGenres = {"Blues",
                                                             "Classic Rock",
                                                             "Country",
                                                             "Dance",
                                                             "Disco",
                                                             "Funk",
                                                             "Grunge",
                                                             "Hip-Hop",
                                                             "Jazz",
                                                             "Metal",
                                                             "New Age",
                                                             "Oldies",
                                                             "Other",
                                                             "Pop",
                                                             "R&B",
                                                             "Rap",
                                                             "Reggae",
                                                             "Rock",
                                                             "Techno",
                                                             "Industrial",
                                                             "Alternative",
                                                             "Ska",
                                                             "Death Metal",
                                                             "Pranks",
                                                             "Soundtrack",
                                                             "Euro-Techno",
                                                             "Ambient",
                                                             "Trip-Hop",
                                                             "Vocal",
                                                             "Jazz+Funk",
                                                             "Fusion",
                                                             "Trance",
                                                             "Classical",
                                                             "Instrumental",
                                                             "Acid",
                                                             "House",
                                                             "Game",
                                                             "Sound Clip",
                                                             "Gospel",
                                                             "Noise",
                                                             "AlternRock",
                                                             "Bass",
                                                             "Soul",
                                                             "Punk",
                                                             "Space",
                                                             "Meditative",
                                                             "Instrumental Pop",
                                                             "Instrumental Rock",
                                                             "Ethnic",
                                                             "Gothic",
                                                             "Darkwave",
                                                             "Techno-Industrial",
                                                             "Electronic",
                                                             "Pop-Folk",
                                                             "Eurodance",
                                                             "Dream",
                                                             "Southern Rock",
                                                             "Comedy",
                                                             "Cult",
                                                             "Gangsta",
                                                             "Top 40",
                                                             "Christian Rap",
                                                             "Pop/Funk",
                                                             "Jungle",
                                                             "Native American",
                                                             "Cabaret",
                                                             "New Wave",
                                                             "Psychedelic",
                                                             "Rave",
                                                             "Showtunes",
                                                             "Trailer",
                                                             "Lo-Fi",
                                                             "Tribal",
                                                             "Acid Punk",
                                                             "Acid Jazz",
                                                             "Polka",
                                                             "Retro",
                                                             "Musical",
                                                             "Rock & Roll",
                                                             "Hard Rock"};

std::uint8_t byteAt(std::string_view s, std::size_t i) {
    // Plain char may be signed, in which case 0xFF would compare as -1; the cast makes byte
    // comparisons and shifts work. The index is not checked, so callers test the length first.
    return static_cast<std::uint8_t>(s[i]);
}

std::uint32_t bigEndian(std::string_view s, std::size_t at, std::size_t n) {
    // The caller guarantees that at + n lies within s, and n of at most 4 keeps the value within
    // 32 bits. With n = 3, the bytes 00 01 02 give 258.
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | byteAt(s, at + i);
    return v;
}

// A sync-safe integer of four bytes (seven bits each); std::nullopt when a byte has its top bit set.
std::optional<std::uint32_t> syncSafe(std::string_view s, std::size_t at) {
    // The bytes 00 00 02 01 give 2 * 128 + 1 = 257. Four groups of seven bits make at most
    // 268435455, so the shifts cannot overflow.
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (byteAt(s, at + i) >= 0x80) return std::nullopt;
        v = (v << 7) | byteAt(s, at + i);
    }
    return v;
}

// Undoes unsynchronisation: every 0xFF 0x00 becomes 0xFF.
std::string resynchronise(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        // The skipped zero is not looked at again, so FF 00 00 becomes FF 00: only the inserted
        // byte goes and the real zero stays. An FF at the very end is kept as it is.
        if (byteAt(s, i) == 0xFF && i + 1 < s.size() && s[i + 1] == '\0') ++i;
    }
    return out;
}

// Cuts a UTF-8 text to maxId3TextBytes, back to a whole character.
void capText(std::string& text) {
    if (text.size() <= maxId3TextBytes) return;
    std::size_t cut = maxId3TextBytes;
    // text[cut] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut
    // would split a character, so it moves back to that character's lead byte. A three-byte
    // character starting at 65535 is dropped whole and leaves 65535 bytes.
    while (cut > 0 && (byteAt(text, cut) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
}

enum class Encoding { Latin1, Utf16WithBom, Utf16BigEndian, Utf8 };

// Maps the byte that opens the body of each frame readFrame understands; from 4 up there is no
// encoding and the frame is passed over.
std::optional<Encoding> encodingOf(std::uint8_t byte) {
    switch (byte) {
    case 0:
        return Encoding::Latin1;
    case 1:
        return Encoding::Utf16WithBom;
    case 2:
        return Encoding::Utf16BigEndian;
    case 3:
        return Encoding::Utf8;
    default:
        return std::nullopt;
    }
}

// Tells the two-byte encodings from the others, which decides both how a terminator is searched
// for and how many bytes it takes.
bool wide(Encoding e) {
    return e == Encoding::Utf16WithBom || e == Encoding::Utf16BigEndian;
}

// One encoded string as UTF-8, NULs left out. UTF-16 opens with its byte order mark, or is read as
// little-endian without one (as the writers that leave it out meant it); a lone surrogate or an odd last
// byte becomes U+FFFD.
std::string decodeText(std::string_view raw, Encoding encoding) {
    std::string out;
    if (encoding == Encoding::Latin1) {
        // Latin-1 byte values are the Unicode code points themselves, so 0xE9 goes out as U+00E9,
        // two bytes in UTF-8.
        for (char c : raw)
            if (c != '\0') text::appendUTF8(out, static_cast<std::uint8_t>(c));
    } else if (encoding == Encoding::Utf8) {
        for (char c : text::replaceInvalidUTF8(raw, text::Utf8Replacement::EachBrokenPart))
            if (c != '\0') out.push_back(c);
    } else {
        // Only the encoding with a mark starts out as little-endian; a mark of FE FF turns that
        // round below. Utf16BigEndian never looks for a mark.
        bool little = encoding == Encoding::Utf16WithBom;
        if (raw.size() >= 2 && encoding == Encoding::Utf16WithBom) {
            if (byteAt(raw, 0) == 0xFF && byteAt(raw, 1) == 0xFE)
                raw.remove_prefix(2);
            else if (byteAt(raw, 0) == 0xFE && byteAt(raw, 1) == 0xFF) {
                raw.remove_prefix(2);
                little = false;
            }
        }
        // Captures raw and little by reference and is used only after the mark is gone, so index 0
        // is the first real character. The caller keeps i + 1 inside raw.
        const auto unit = [&](std::size_t i) -> char32_t {
            return little ? byteAt(raw, i) | (byteAt(raw, i + 1) << 8)
                          : (byteAt(raw, i) << 8) | byteAt(raw, i + 1);
        };
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
            char32_t c = unit(i);
            // A pair counts only when its second unit is wholly present, hence i + 3. D83D DE00
            // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra step of two keeps the
            // low half from being read again as a lone surrogate.
            if (c >= 0xD800 && c <= 0xDBFF && i + 3 < raw.size() && unit(i + 2) >= 0xDC00 &&
                unit(i + 2) <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
                i += 2;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            if (c != 0) text::appendUTF8(out, c);
        }
        if (raw.size() % 2 != 0) text::appendUTF8(out, 0xFFFD);
    }
    capText(out);
    return out;
}

// Where the string that starts at `from` ends: at its terminator (one NUL, or two at an even offset in
// UTF-16), or at the end of `body`.
std::size_t terminatorAt(std::string_view body, std::size_t from, Encoding encoding) {
    if (!wide(encoding)) {
        const std::size_t nul = body.find('\0', from);
        return nul == std::string_view::npos ? body.size() : nul;
    }
    // Stepping by whole units from the string's own start avoids false hits across two characters.
    // In the big-endian bytes 00 41 01 00 00 42 the zeros at offsets 3 and 4 belong to different
    // units and are not a terminator.
    for (std::size_t i = from; i + 1 < body.size(); i += 2)
        if (body[i] == '\0' && body[i + 1] == '\0') return i;
    return body.size();
}

std::size_t terminatorBytes(Encoding encoding) {
    return wide(encoding) ? 2 : 1;
}

// The NUL-separated values of a text frame's body (after its encoding byte), empty ones left out.
std::vector<std::string> textValues(std::string_view body, Encoding encoding) {
    std::vector<std::string> values;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t end = terminatorAt(body, at, encoding);
        if (std::string value = decodeText(body.substr(at, end - at), encoding); !value.empty())
            values.push_back(std::move(value));
        // When no terminator was found, end is the body's size and this moves past it, which the
        // loop condition takes as the end. Two terminators in a row give an empty value, which is
        // left out.
        at = end + terminatorBytes(encoding);
    }
    return values;
}

std::string joined(const std::vector<std::string>& values, std::string_view separator) {
    std::string out;
    for (const std::string& v : values) {
        if (!out.empty()) out += separator;
        out += v;
    }
    // Each value was already capped by decodeText, but several together can pass the limit again.
    capText(out);
    return out;
}

bool allDigits(std::string_view s) {
    // Guards the std::stoul and std::stoll calls, which throw when there is no number and would
    // otherwise accept leading spaces, signs or trailing text.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A genre reference's name: a number of the ID3v1 list, "RX" or "CR"; std::nullopt for anything else.
std::optional<std::string> referencedGenre(std::string_view ref) {
    if (ref == "RX") return "Remix";
    if (ref == "CR") return "Cover";
    // Three digits at most keep std::stoul far from overflow. "017" is read as 17 and gives
    // "Rock", while "80" is past the table's last index, 79, and names nothing.
    if (!allDigits(ref) || ref.size() > 3) return std::nullopt;
    const std::size_t n = std::stoul(std::string(ref));
    if (n >= numberedGenres.size()) return std::nullopt;
    return std::string(numberedGenres[n]);
}

// The genres one TCON value names: "17" alone, or references "(17)(RX)" before a text of its own, whose
// opening "((" stands for "(". A reference to no known genre is kept as written.
void addGenres(std::string_view value, std::vector<std::string>& genres) {
    // Keeps the first mention of a name, compared exactly, so that "(17)Rock" gives "Rock" once
    // and not twice.
    const auto add = [&](std::string name) {
        for (const std::string& g : genres)
            if (g == name) return;
        genres.push_back(std::move(name));
    };
    // The digits test matters because referencedGenre also knows "RX" and "CR": without their
    // brackets these are ordinary text and must not turn into "Remix" or "Cover".
    if (auto named = referencedGenre(value); named && allDigits(value)) {
        add(*named);
        return;
    }
    // Peels references off the front until one is unknown or unclosed, or the text begins.
    // "(17)(RX)Live" adds "Rock" and "Remix" and leaves "Live"; "(17)(200)" adds "Rock" and leaves
    // "(200)" to be added as text.
    while (value.size() >= 2 && value[0] == '(' && value[1] != '(') {
        const std::size_t close = value.find(')');
        if (close == std::string_view::npos) break;
        auto named = referencedGenre(value.substr(1, close - 1));
        if (!named) break;
        add(*named);
        value.remove_prefix(close + 1);
    }
    // Runs after the references are gone, so the escape also works behind them: "(17)((Live)" ends
    // as "Rock" and "(Live)".
    if (value.starts_with("((")) value.remove_prefix(1);
    if (!value.empty()) add(std::string(value));
}

// Three ASCII letters, or nothing: a language code as ID3 stores it.
std::string languageCode(std::string_view raw) {
    // One byte that is no letter empties the whole code, so three zero bytes give an empty
    // language and not a string of NULs. The length is the caller's matter: readFrame passes
    // exactly three bytes.
    for (char c : raw)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
    return std::string(raw);
}

// The frame ids of version 2.2 that we read, under their later names.
std::string_view laterFrameId(std::string_view id) {
    static constexpr std::pair<std::string_view, std::string_view> renamed[] = {
        {"TT2", "TIT2"}, {"TCO", "TCON"}, {"TLE", "TLEN"}, {"TXX", "TXXX"},
        {"ULT", "USLT"}, {"COM", "COMM"}, {"TLA", "TLAN"}};
    // An id outside the table gives an empty view, which readId3 takes as a sign to pass over the
    // frame.
    for (const auto& [old, now] : renamed)
        if (id == old) return now;
    return {};
}

// Reads one frame's body (its own flags already dealt with) into the result.
void readFrame(std::string_view id, std::string_view body, Id3Read& tag, std::vector<std::string>& genres,
               bool& genreSeen) {
    // Must come before the encoding byte is read, as byteAt does not check its index. A frame of
    // size 0 is legal to the walk and ends here.
    if (body.empty()) return;
    const std::optional<Encoding> encoding = encodingOf(byteAt(body, 0));
    if (!encoding) return; // an encoding that does not exist: the frame says nothing we can read
    body.remove_prefix(1);
    if (id == "TIT2" || id == "TCON" || id == "TLEN" || id == "TLAN") {
        const std::vector<std::string> values = textValues(body, *encoding);
        // A frame without a non-empty value leaves before any field is touched, so an empty TIT2
        // or TCON does not take the place of a later one that has text.
        if (values.empty()) return;
        if (id == "TIT2" && tag.title.empty()) tag.title = joined(values, " / ");
        if (id == "TLAN" && tag.language.empty()) tag.language = values.front();
        // Fifteen digits stay below 10^15, well inside 64 bits, so std::stoll cannot throw. A
        // longer or non-numeric value leaves lengthMs unset, and a later TLEN may still fill it.
        if (id == "TLEN" && !tag.lengthMs && allDigits(values.front()) && values.front().size() <= 15)
            tag.lengthMs = std::stoll(values.front());
        if (id == "TCON" && !genreSeen) {
            // A flag of its own is needed because genres is still a plain list at this point and
            // tag.genre stays empty until the walk is over. All values of this one TCON go in;
            // later TCON frames are ignored.
            genreSeen = true;
            for (const std::string& v : values)
                addGenres(v, genres);
        }
        return;
    }
    if (id == "TXXX") {
        // The first string is the description, and what follows its terminator is the value.
        // Without a terminator the whole body is the description and the entry is still stored,
        // with an empty value.
        const std::size_t end = terminatorAt(body, 0, *encoding);
        Id3UserText text{decodeText(body.substr(0, end), *encoding), {}};
        if (end < body.size())
            text.value = joined(textValues(body.substr(end + terminatorBytes(*encoding)), *encoding), " / ");
        // Must run before the push below, which moves text away. An empty value leaves trackId
        // empty, so a later frame with the same description can still supply it.
        if (text.description == trackIdFrameDescription && tag.trackId.empty()) tag.trackId = text.value;
        tag.userTexts.push_back(std::move(text));
        return;
    }
    if (id == "USLT" || id == "COMM") {
        // The language code has a fixed three bytes and no terminator; a body too short for it
        // gives no entry at all.
        if (body.size() < 3) return;
        Id3LanguageText text{languageCode(body.substr(0, 3)), {}, {}};
        body.remove_prefix(3);
        const std::size_t end = terminatorAt(body, 0, *encoding);
        text.description = decodeText(body.substr(0, end), *encoding);
        if (end < body.size()) {
            // The terminator was found inside the body, so from is at most body.size() and substr
            // cannot throw. The text itself ends at its own first terminator, and anything after
            // that is dropped.
            const std::size_t from = end + terminatorBytes(*encoding);
            text.text = decodeText(body.substr(from, terminatorAt(body, from, *encoding) - from), *encoding);
        }
        (id == "USLT" ? tag.lyrics : tag.comments).push_back(std::move(text));
    }
}

bool frameIdChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a frame, or the padding or the tag's end, could begin at `at`: what tells a v2.4 frame size
// written sync-safe from one written as a plain integer, as some writers did.
bool frameCanStartAt(std::string_view frames, std::size_t at) {
    // A frame that ends flush with the tag is as plausible as one followed by another frame.
    // Offsets beyond the end are refused next, before frames[at] is read.
    if (at == frames.size()) return true;
    if (at > frames.size()) return false;
    if (frames[at] == '\0') return true;
    if (at + 4 > frames.size()) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (!frameIdChar(frames[at + i])) return false;
    return true;
}

// What readId3 must do to a frame's body before readFrame may see it. The defaults mean a plain
// body, which is what v2.2 frames get, as they have no flags.
struct FrameFlags {
    bool skip = false;     // compressed or encrypted: its content cannot be read here
    bool unsynced = false; // the frame's own unsynchronisation (v2.4)
    std::size_t extra = 0; // bytes between the frame header and its content
};

// The same bit differs by version: 0x40 marks encryption in v2.3 but a group id byte in v2.4. In
// v2.4 a frame with both 0x40 and 0x01 has 5 extra bytes. A v2.3 frame never gets unsynced,
// because readId3 has already converted the whole tag and a second pass would eat real zeros after
// an FF.
FrameFlags frameFlags(int version, std::uint8_t format, bool tagUnsynced) {
    FrameFlags f;
    if (version == 3) {
        f.skip = (format & 0xC0) != 0;   // compression, encryption
        if (format & 0x20) f.extra += 1; // group id
    } else if (version == 4) {
        f.skip = (format & 0x0C) != 0;   // compression, encryption
        if (format & 0x40) f.extra += 1; // group id
        if (format & 0x01) f.extra += 4; // data length indicator
        f.unsynced = (format & 0x02) != 0 || tagUnsynced;
    }
    return f;
}

} // namespace

// The pointer leads into userTexts, so it holds only as long as this object lives and that vector
// is not changed. A frame with an empty value gives a pointer to an empty string, not nullptr.
const std::string* Id3Read::userText(std::string_view description) const {
    for (const Id3UserText& t : userTexts)
        if (t.description == description) return &t.value;
    return nullptr;
}

platform::Result<Id3Read> readId3(std::string_view bytes) {
    // The length test comes first: all header reads below, up to byte 9, rely on it.
    if (bytes.size() < headerBytes || bytes.substr(0, 3) != "ID3") return platform::Failure{"no ID3v2 tag"};
    Id3Read tag;
    tag.version = byteAt(bytes, 3);
    if (tag.version < 2 || tag.version > 4 || byteAt(bytes, 4) == 0xFF)
        return platform::Failure{"not an ID3v2.2, 2.3 or 2.4 tag"};
    const std::uint8_t flags = byteAt(bytes, 5);
    // The flag bits each version defines: the top three in v2.3, the top four in v2.4. A set bit
    // outside the mask could change the layout of what follows, so the tag is refused.
    const std::uint8_t known = tag.version == 2 ? 0x80 : tag.version == 3 ? 0xE0 : 0xF0;
    if (flags & ~known) return platform::Failure{"unknown tag flags"};
    if (tag.version == 2 && (flags & 0x40)) return platform::Failure{"a compressed ID3v2.2 tag"};
    const std::optional<std::uint32_t> declared = syncSafe(bytes, 6);
    if (!declared) return platform::Failure{"the tag's size is not sync-safe"};

    std::string_view given = bytes.substr(headerBytes);
    // With 1034 bytes given and a declared size of 2000, only 1024 are there and cut is set.
    // Otherwise the view is trimmed to the tag, so the audio after it is never taken for frames.
    // This must precede resynchronise, since the declared size counts the stored bytes, inserted
    // zeros included.
    tag.cut = given.size() < *declared;
    if (!tag.cut) given = given.substr(0, *declared);
    // Before v2.4 unsynchronisation covers the whole tag after its header, extended header included.
    const bool tagUnsynced = (flags & 0x80) != 0;
    // Declared out here because given becomes a view into it and is used until the last frame is
    // read.
    std::string resynced;
    if (tagUnsynced && tag.version < 4) {
        resynced = resynchronise(given);
        given = resynced;
    }

    if (tag.version >= 3 && (flags & 0x40)) {
        if (given.size() < 4) {
            // When the input merely stopped early this is not an error: the caller gets a result
            // with the version and cut set and no frames.
            if (tag.cut) return tag;
            return platform::Failure{"the extended header runs past the tag"};
        }
        std::uint64_t extended = 0;
        if (tag.version == 3) {
            // The sum is done in 64 bits so that a huge stored size cannot wrap round to a small
            // one and pass the checks below. A stored size of 6 means 10 bytes to skip.
            extended = 4 + std::uint64_t{bigEndian(given, 0, 4)}; // its size leaves out its own four bytes
        } else {
            const std::optional<std::uint32_t> size = syncSafe(given, 0);
            if (!size) return platform::Failure{"the extended header's size is not sync-safe"};
            extended = *size;
        }
        if (extended < 6) return platform::Failure{"the extended header is too short"};
        if (extended > given.size()) {
            if (tag.cut) return tag;
            return platform::Failure{"the extended header runs past the tag"};
        }
        given.remove_prefix(static_cast<std::size_t>(extended));
    }

    const std::size_t idBytes = tag.version == 2 ? 3 : 4;
    const std::size_t frameHeader = tag.version == 2 ? 6 : 10;
    std::vector<std::string> genres;
    bool genreSeen = false;
    // The condition guarantees a full frame header, so the id, size and flag reads need no checks
    // of their own. A tail shorter than a header is ignored.
    for (std::size_t at = 0; at + frameHeader <= given.size();) {
        const std::string_view id = given.substr(at, idBytes);
        if (id[0] == '\0') break; // padding
        // Bytes that name no frame end the frames, as padding would: what was read stands.
        if (!std::all_of(id.begin(), id.end(), frameIdChar)) break;
        std::uint64_t size = 0;
        if (tag.version == 2) {
            size = bigEndian(given, at + 3, 3);
        } else if (tag.version == 3) {
            size = bigEndian(given, at + 4, 4);
        } else {
            const std::uint64_t plain = bigEndian(given, at + 4, 4);
            const std::optional<std::uint32_t> safe = syncSafe(given, at + 4);
            // Sizes below 128 read the same both ways. The bytes 00 00 01 01 mean 129 sync-safe
            // and 257 plain; 129 is kept unless no frame could start after it and one could after
            // 257. A byte of 0x80 or more rules out sync-safe, so 00 00 00 C8 is simply 200.
            size = safe ? *safe : plain;
            if (safe && *safe != plain && !frameCanStartAt(given, at + frameHeader + *safe) &&
                frameCanStartAt(given, at + frameHeader + plain))
                size = plain;
        }
        const std::size_t bodyAt = at + frameHeader;
        // Size stays 64-bit until this test has passed; only then is it narrowed. A frame that
        // ends exactly at the end of the tag is accepted.
        if (bodyAt + size > given.size()) {
            // Past what was read, but within the declared tag: the rest was not read.
            if (tag.cut) break;
            // In a tag that is all there, this discards the frames already read as well, since the
            // caller gets only the failure.
            return platform::Failure{"a frame runs past the tag"};
        }
        const FrameFlags ff =
            frameFlags(tag.version, tag.version == 2 ? 0 : byteAt(given, at + 9), tagUnsynced);
        std::string_view body = given.substr(bodyAt, static_cast<std::size_t>(size));
        // Moves on before any continue, so a frame that is skipped is still stepped over. Even a
        // frame of size 0 advances by its header, so the walk always ends.
        at = bodyAt + static_cast<std::size_t>(size);
        if (ff.skip || ff.extra > body.size()) continue;
        // The extra bytes come off before the resynchronisation below, because ff.extra counts
        // bytes as they are stored.
        body.remove_prefix(ff.extra);
        // Holds the converted bytes while body points into them, so it must live until readFrame
        // returns; readFrame copies what it keeps.
        std::string frameResynced;
        if (ff.unsynced) {
            frameResynced = resynchronise(body);
            body = frameResynced;
        }
        const std::string_view name = tag.version == 2 ? laterFrameId(id) : id;
        // From v2.3 on the id is passed as it stands, and readFrame ignores those it has no branch
        // for.
        if (!name.empty()) readFrame(name, body, tag, genres, genreSeen);
    }
    tag.genre = joined(genres, ", ");
    return tag;
}

} // namespace vt::store
