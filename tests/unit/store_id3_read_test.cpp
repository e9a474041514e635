// The ID3v2 reader: files tagged by mutagen and eyeD3 read as mutagen reads them, and tags built here byte
// by byte for what those taggers never write (version 2.2, unsynchronisation, extended headers, frame
// flags, sizes that lie, tags larger than what is read).
#include "store/id3_read.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vt::store::Id3Read;
using vt::store::maxId3ReadBytes;
using vt::store::maxId3TextBytes;
using vt::store::readId3;

// Built from a path fixed at compile time, so the tests find their files from any working
// directory.
const std::string fixtures = std::string(VT_SOURCE_DIR) + "/tests/unit/id3_fixtures/";

// Opened in binary so that no line ending is translated. A missing file gives an empty string, not
// an error, so callers have to check what they got.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes the number with its highest part first, putting the given count of bits in each byte.
// be(256, 4) gives 00 00 01 00; bits that do not fit are dropped.
std::string be(std::uint32_t v, int bytes, int bits = 8) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((v >> (i * bits)) & ((1u << bits) - 1)));
    return out;
}

// Seven bits a byte, so the top bit stays clear: 200 becomes 00 00 01 48, as 1 * 128 + 72. Four
// bytes hold values below 2^28.
std::string syncSafe(std::uint32_t v) {
    return be(v, 4, 7);
}

// A frame of version 3 or 4 (sizes plain or sync-safe), or of version 2 (three-letter id, three-byte size).
std::string frame(int version, const std::string& id, const std::string& body, std::uint8_t format = 0) {
    // Version 2 frames have no flag bytes, so the format argument has no effect here.
    if (version == 2) return id + be(static_cast<std::uint32_t>(body.size()), 3) + body;
    // The size counts the whole body as passed in, including a group byte or a data length a test
    // puts in front of the text.
    const std::string size = version == 4 ? syncSafe(static_cast<std::uint32_t>(body.size()))
                                          : be(static_cast<std::uint32_t>(body.size()), 4);
    // Two flag bytes follow the size; the first stays zero and the second takes the format flags.
    return id + size + '\0' + static_cast<char>(format) + body;
}

// The tag's size is sync-safe in every version, unlike the frame sizes, and leaves out the ten
// header bytes. The frames must therefore be passed in their final form, after any
// unsynchronisation.
std::string tag(int version, const std::string& frames, std::uint8_t flags = 0) {
    return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(flags) +
           syncSafe(static_cast<std::uint32_t>(frames.size())) + frames;
}

// Latin-1 text frame body.
std::string latin(const std::string& text) {
    // The leading zero byte names the encoding. The text may itself hold zero bytes, which
    // separate descriptions and values.
    return '\0' + text;
}

// Unsynchronises: a 0x00 after every 0xFF that is followed by 0x00 or a byte of 0xE0 and above (or ends).
std::string unsynchronise(const std::string& s) {
    // For example FF FE becomes FF 00 FE, and FF 00 becomes FF 00 00.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        const bool ff = static_cast<unsigned char>(s[i]) == 0xFF;
        if (ff && (i + 1 == s.size() || s[i + 1] == '\0' || static_cast<unsigned char>(s[i + 1]) >= 0xE0))
            out.push_back('\0');
    }
    return out;
}

// A refused tag fails the test without stopping it: the empty result returned instead lets the
// caller's other checks run.
Id3Read mustRead(const std::string& bytes) {
    auto read = readId3(bytes);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : Id3Read{};
}

using Rows = std::vector<std::vector<std::string>>;

// Turns the frames into plain rows in the order they were read, a form that compares directly with
// the arrays of expected.json.
Rows userRows(const Id3Read& t) {
    Rows rows;
    for (const auto& u : t.userTexts)
        rows.push_back({u.description, u.value});
    return rows;
}

// The column order of language, description and text has to match the rows in expected.json.
Rows languageRows(const std::vector<vt::store::Id3LanguageText>& texts) {
    Rows rows;
    for (const auto& l : texts)
        rows.push_back({l.language, l.description, l.text});
    return rows;
}

TEST(Id3Read, FilesOfOtherTaggersReadAsMutagenReadsThem) {
    const nlohmann::json expected = nlohmann::json::parse(fileText(fixtures + "expected.json"));
    // Guards against a shortened list, with which the loop below would pass while checking little
    // or nothing.
    ASSERT_GE(expected.size(), 9u);
    for (const auto& [name, want] : expected.items()) {
        SCOPED_TRACE(name);
        const std::string file = fileText(fixtures + name);
        // Catches a missing fixture, which fileText gives back as an empty string.
        ASSERT_GT(file.size(), 1000u);
        // Passes on no more than the reader's limit. The check that nothing was cut then shows
        // that each fixture's tag fits within it.
        const Id3Read got = mustRead(file.substr(0, maxId3ReadBytes));
        EXPECT_EQ(got.version, want["version"].get<int>());
        EXPECT_EQ(got.title, want["title"].get<std::string>());
        EXPECT_EQ(got.genre, want["genre"].get<std::string>());
        EXPECT_EQ(got.language, want["language"].get<std::string>());
        if (want["lengthMs"].is_null()) {
            EXPECT_FALSE(got.lengthMs);
        } else {
            EXPECT_EQ(got.lengthMs, want["lengthMs"].get<std::int64_t>());
        }
        EXPECT_EQ(userRows(got), want["userTexts"].get<Rows>());
        EXPECT_EQ(languageRows(got.lyrics), want["lyrics"].get<Rows>());
        EXPECT_EQ(languageRows(got.comments), want["comments"].get<Rows>());
        // A null pointer means that the file has no such frame, and the track id must then be
        // empty.
        const std::string* id = got.userText(vt::store::trackIdFrameDescription);
        EXPECT_EQ(got.trackId, id ? *id : std::string());
        EXPECT_FALSE(got.cut);
    }
}

TEST(Id3Read, Version22FramesReadUnderTheirLaterNames) {
    // Literals with a zero byte inside need their length spelled out, or they would end there:
    // "Veltrino track id" is 17 bytes, the separator one and "x9" two, hence 20. The lyrics and
    // comment bodies hold the encoding byte, three letters of language, a description ended by a
    // zero byte, then the text. The zeros at the end are padding.
    const std::string frames = frame(2, "TT2", latin("Old Song")) + frame(2, "TCO", latin("(13)")) +
                               frame(2, "TLE", latin("61000")) + frame(2, "TLA", latin("eng")) +
                               frame(2, "TXX", latin(std::string("Veltrino track id\0x9", 20))) +
                               frame(2, "ULT", std::string("\0eng", 4) + std::string("\0la la", 6)) +
                               frame(2, "COM", std::string("\0fra", 4) + std::string("d\0bof", 5)) +
                               std::string(20, '\0');
    const Id3Read t = mustRead(tag(2, frames));
    EXPECT_EQ(t.version, 2);
    EXPECT_EQ(t.title, "Old Song");
    EXPECT_EQ(t.genre, "Pop");
    EXPECT_EQ(t.lengthMs, 61000);
    EXPECT_EQ(t.language, "eng");
    EXPECT_EQ(t.trackId, "x9");
    EXPECT_EQ(languageRows(t.lyrics), (Rows{{"eng", "", "la la"}}));
    EXPECT_EQ(languageRows(t.comments), (Rows{{"fra", "d", "bof"}}));
}

// "ÿ" in UTF-16LE is FF 00, which unsynchronisation turns into FF 00 00: a reader that does not undo it
// reads a NUL and the text breaks off.
const std::string yTitleBody = std::string("\x01\xFF\xFE", 3) + std::string("\xFF\x00y\x00", 4);

// Versions 2 and 3 are treated as a whole, frame header included, so the frame's size stays 7, the
// length before bytes were inserted. In version 4 only the body is treated and the size counts the
// inserted bytes: 01 FF FE FF 00 79 00 becomes 01 FF 00 FE FF 00 00 79 00, nine bytes.
TEST(Id3Read, UnsynchronisationIsUndone) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"v2.3, the whole tag", tag(3, unsynchronise(frame(3, "TIT2", yTitleBody)), 0x80)},
        {"v2.2, the whole tag", tag(2, unsynchronise(frame(2, "TT2", yTitleBody)), 0x80)},
        {"v2.4, the frame's flag", tag(4, frame(4, "TIT2", unsynchronise(yTitleBody), 0x02))},
        {"v2.4, the tag's flag for every frame", tag(4, frame(4, "TIT2", unsynchronise(yTitleBody)), 0x80)},
    };
    for (const Case& c : cases) {
        // Makes sure that the input really holds an inserted byte; without one the case would
        // prove nothing.
        ASSERT_NE(c.bytes.find(std::string("\xFF\x00\x00", 3)), std::string::npos) << c.what;
        EXPECT_EQ(mustRead(c.bytes).title, "\xC3\xBFy") << c.what;
    }
}

TEST(Id3Read, ExtendedHeadersAreSkipped) {
    const std::string title = frame(3, "TIT2", latin("Behind"));
    // v2.3: a size of 6 that leaves out its own four bytes, two flag bytes, four of padding size.
    const std::string v23 = be(6, 4) + std::string(6, '\0');
    // v2.4: a sync-safe size counting itself, one byte of flag count, one of flags.
    const std::string v24 = syncSafe(6) + "\x01" + std::string(1, '\0');
    const std::string title4 = frame(4, "TIT2", latin("Behind"));
    // The flag 0x40 announces the extended header. If it were not skipped, its bytes would be
    // taken for a frame and the title would not be found.
    EXPECT_EQ(mustRead(tag(3, v23 + title, 0x40)).title, "Behind");
    EXPECT_EQ(mustRead(tag(4, v24 + title4, 0x40)).title, "Behind");
    // v2.3 with a CRC: ten bytes after the size.
    EXPECT_EQ(mustRead(tag(3, be(10, 4) + std::string("\x80\0\0\0\0\0\0\0\0\0", 10) + title, 0x40)).title,
              "Behind");
}

// The same meaning has a different bit in each version: a group id is 0x40 in version 4 and 0x20
// in version 3. Group bytes and data lengths are stepped over, so the text starts behind them; the
// data length 7 is the encoding byte plus the six letters of "Length".
TEST(Id3Read, FrameFlagsAreHonoured) {
    // Placed behind the frames that cannot be read, to show that such a frame is passed over by
    // its size and reading goes on after it.
    const std::string plain = frame(4, "TIT2", latin("Kept"));
    struct Case {
        const char* what;
        std::string bytes;
        std::string title;
    } cases[] = {
        {"v2.4 group id", tag(4, frame(4, "TIT2", "\x07" + latin("Grouped"), 0x40)), "Grouped"},
        {"v2.4 data length", tag(4, frame(4, "TIT2", syncSafe(7) + latin("Length"), 0x01)), "Length"},
        {"v2.4 group and data length", tag(4, frame(4, "TIT2", "\x07" + syncSafe(5) + latin("Both"), 0x41)),
         "Both"},
        {"v2.3 group id", tag(3, frame(3, "TIT2", "\x07" + latin("Grouped3"), 0x20)), "Grouped3"},
        {"v2.4 compressed frame skipped",
         tag(4, frame(4, "TIT2", syncSafe(9) + "x\x9C garbage", 0x09) + plain), "Kept"},
        {"v2.4 encrypted frame skipped", tag(4, frame(4, "TIT2", "\x80secret", 0x04) + plain), "Kept"},
        {"v2.3 compressed frame skipped",
         tag(3, frame(3, "TIT2", be(9, 4) + "x\x9C garbage", 0x80) + frame(3, "TIT2", latin("Kept"))),
         "Kept"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mustRead(c.bytes).title, c.title) << c.what;
}

TEST(Id3Read, Version24SizesWrittenAsPlainIntegersAreRecognised) {
    // 256 bytes written plainly (00 00 01 00) read as sync-safe would be 128 and land inside the body.
    const std::string body = latin(std::string(255, 'a'));
    // The genre frame behind the title shows that the reader took the right size: with 128 it
    // would look for the next frame in the middle of the letters.
    const std::string frames =
        "TIT2" + be(256, 4) + std::string(2, '\0') + body + frame(4, "TCON", latin("Jazzy"));
    const Id3Read t = mustRead(tag(4, frames));
    EXPECT_EQ(t.title, std::string(255, 'a'));
    EXPECT_EQ(t.genre, "Jazzy");
    // A byte with its top bit set cannot be sync-safe: 200 is C8.
    const std::string body200 = latin(std::string(199, 'b'));
    // Here no second frame follows; the set top bit alone has to rule out the sync-safe reading.
    EXPECT_EQ(mustRead(tag(4, "TIT2" + be(200, 4) + std::string(2, '\0') + body200)).title,
              std::string(199, 'b'));
}

// Whatever the stored encoding, the title comes out as UTF-8, with U+FFFD for each part that
// cannot be decoded. Some literals are split so that a hex escape does not swallow the letter
// after it: "\xFE" directly followed by C would be read as one longer escape.
TEST(Id3Read, TextsInEveryEncoding) {
    struct Case {
        const char* what;
        std::string body;
        std::string title;
    } cases[] = {
        {"latin-1", std::string("\0Caf\xE9", 5), "Caf\xC3\xA9"},
        {"UTF-16 little-endian mark",
         std::string("\x01\xFF\xFE"
                     "C\0\xE9\0",
                     7),
         "C\xC3\xA9"},
        {"UTF-16 big-endian mark", std::string("\x01\xFE\xFF\0C\0\xE9", 7), "C\xC3\xA9"},
        {"UTF-16 without a mark",
         std::string("\x01"
                     "C\0\xE9\0",
                     5),
         "C\xC3\xA9"},
        {"UTF-16BE", std::string("\x02\0C\0\xE9", 5), "C\xC3\xA9"},
        {"UTF-8",
         "\x03"
         "Caf\xC3\xA9",
         "Caf\xC3\xA9"},
        {"a surrogate pair", std::string("\x01\xFF\xFE\x3C\xD8\xB5\xDF", 7), "\xF0\x9F\x8E\xB5"},
        {"a lone surrogate",
         std::string("\x01\xFF\xFE\x3C\xD8"
                     "a\0",
                     7),
         "\xEF\xBF\xBD"
         "a"},
        {"an odd last byte",
         std::string("\x01\xFF\xFE"
                     "a\0b",
                     6),
         "a\xEF\xBF\xBD"},
        {"invalid UTF-8",
         "\x03"
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"several values", std::string("\x03One\0Two\0", 9), "One / Two"},
        {"UTF-16 values",
         std::string("\x01\xFF\xFE"
                     "A\0\0\0\xFF\xFE"
                     "B\0",
                     11),
         "A / B"},
    };
    // The pair 3C D8 B5 DF is D83C DFB5 in little-endian order: 0x10000 + (0x3C << 10) + 0x3B5 =
    // U+1F3B5, which is F0 9F 8E B5 in UTF-8.
    for (const Case& c : cases)
        EXPECT_EQ(mustRead(tag(4, frame(4, "TIT2", c.body))).title, c.title) << c.what;
    // An encoding that does not exist says nothing.
    EXPECT_EQ(mustRead(tag(4, frame(4, "TIT2", "\x04text"))).title, "");
}

// Numbers turn into names with or without brackets, but one that names no genre, such as 999 or
// 2024, stays as written. A name repeating its number is given once, a doubled opening bracket
// stands for a literal one, and several genres are joined with a comma where titles use a slash.
TEST(Id3Read, GenresByNumberAndByName) {
    struct Case {
        std::string stored;
        std::string genre;
    } cases[] = {
        {"(17)", "Rock"},
        {"17", "Rock"},
        {"(17)Rock", "Rock"},
        {"(17)(13)", "Rock, Pop"},
        {"(RX)(CR)", "Remix, Cover"},
        {"((Parens) first", "(Parens) first"},
        {"(999)odd", "(999)odd"},
        {"2024", "2024"},
        {"Synthwave", "Synthwave"},
        {std::string("Rock\0Jazz", 9), "Rock, Jazz"},
        {std::string("8\0Rock", 6), "Jazz, Rock"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mustRead(tag(4, frame(4, "TCON", latin(c.stored)))).genre, c.genre) << c.stored;
}

TEST(Id3Read, TheFirstOfARepeatedFrameCounts) {
    // The title and the length keep their first value. Both user texts stay in the list, and the
    // track id is taken from the first.
    const std::string frames = frame(3, "TIT2", latin("First")) + frame(3, "TIT2", latin("Second")) +
                               frame(3, "TLEN", latin("12")) + frame(3, "TLEN", latin("34")) +
                               frame(3, "TXXX", latin(std::string("Veltrino track id\0a", 19))) +
                               frame(3, "TXXX", latin(std::string("Veltrino track id\0b", 19)));
    const Id3Read t = mustRead(tag(3, frames));
    EXPECT_EQ(t.title, "First");
    EXPECT_EQ(t.lengthMs, 12);
    EXPECT_EQ(t.trackId, "a");
    EXPECT_EQ(t.userTexts.size(), 2u);
}

TEST(Id3Read, LengthsThatAreNoNumberAreLeftOut) {
    // The tag itself must still be read; only the length is missing. The last value has twenty
    // digits and is too large for a signed 64-bit number, so it must be left out rather than
    // wrapped round.
    for (const std::string stored : {"3:12", "-5", "", "12a", "99999999999999999999"})
        EXPECT_FALSE(mustRead(tag(3, frame(3, "TLEN", latin(stored)))).lengthMs) << stored;
}

TEST(Id3Read, LanguagesThatAreNoCodeAreLeftOut) {
    // The code "e1g" contains a digit. The language alone is emptied, while the frame and its
    // words are kept.
    const Id3Read t = mustRead(tag(3, frame(3, "USLT", std::string("\0e1g\0words", 10))));
    ASSERT_EQ(t.lyrics.size(), 1u);
    EXPECT_EQ(t.lyrics[0].language, "");
    EXPECT_EQ(t.lyrics[0].text, "words");
}

TEST(Id3Read, LongTextsAreCutToAWholeCharacter) {
    std::string title;
    // Builds at least twice the limit, so that the text has to be cut.
    while (title.size() < 2 * maxId3TextBytes)
        title += "\xE6\x97\xA5"; // three bytes a letter: the limit falls inside one
    const Id3Read t = mustRead(tag(4, frame(4, "TIT2", "\x03" + title)));
    EXPECT_LE(t.title.size(), maxId3TextBytes);
    // At most two bytes may be lost to the cut, since a whole further character would have fitted
    // otherwise. With the remainder check below, this pins the length to the largest multiple of
    // three within the limit.
    EXPECT_GT(t.title.size(), maxId3TextBytes - 3);
    EXPECT_EQ(t.title.size() % 3, 0u);
}

TEST(Id3Read, ATagLargerThanWhatIsReadGivesTheFramesInFront) {
    // Twice the reading limit, so whatever stands behind this picture lies beyond the bytes the
    // reader is given.
    const std::string picture = frame(3, "APIC", std::string(2 * maxId3ReadBytes, 'p'));
    const std::string title = frame(3, "TIT2", latin("Front"));
    const std::string titleFirst = tag(3, title + picture + frame(3, "TCON", latin("Late")));
    // The picture runs past the given bytes but not past the tag's declared end, so the tag counts
    // as cut and is not refused. The genre behind it is absent without an error.
    const Id3Read front = mustRead(titleFirst.substr(0, maxId3ReadBytes));
    EXPECT_TRUE(front.cut);
    EXPECT_EQ(front.title, "Front");
    EXPECT_EQ(front.genre, "");
    // With the order reversed, the title is the part out of reach, and the result is still a
    // successful read.
    const Id3Read behind = mustRead(tag(3, picture + title).substr(0, maxId3ReadBytes));
    EXPECT_TRUE(behind.cut);
    EXPECT_EQ(behind.title, "");
}

TEST(Id3Read, PaddingAndBytesThatNameNoFrameEndTheFrames) {
    const std::string title = frame(3, "TIT2", latin("Before"));
    // The first zero byte where a frame id should stand ends the reading, so the genre behind the
    // padding is not found.
    EXPECT_EQ(mustRead(tag(3, title + std::string(100, '\0') + frame(3, "TCON", latin("After")))).genre, "");
    // FF cannot start a frame id. The frames read up to there are kept and the tag is not refused.
    const Id3Read junk = mustRead(tag(3, title + "\xFF\xFF\xFF\xFF junk after the frames"));
    EXPECT_EQ(junk.title, "Before");
}

TEST(Id3Read, TagsThatCannotBeReadAreRefused) {
    const std::string title = frame(3, "TIT2", latin("x"));
    std::string lyingFrame = tag(3, title);
    // Ten bytes of tag header, then four of frame id; offset 7 in the frame is the lowest byte of
    // its size, which was 2 for the encoding byte and "x".
    lyingFrame[10 + 7] = 100; // the frame claims 100 bytes where the tag holds 2
    std::string lyingTag = tag(3, title);
    // The lowest byte of the tag's size, raised from 12 to 127, which is still a valid sync-safe
    // value.
    lyingTag[9] = 0x7F; // the tag claims more bytes than the file has: read whole, its frame is fine
    std::string notSyncSafe = tag(3, title);
    // The set top bit makes the tag's size impossible as a sync-safe number.
    notSyncSafe[8] = static_cast<char>(0x80);
    // Each case breaks one rule. Note that 0x40 means an extended header in versions 3 and 4 but
    // compression in version 2. The extended header of 600 bytes does not fit a tag this small,
    // and one of 3 bytes is smaller than its own four-byte size field.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no tag", "RIFF....WAVE"},
        {"too short", "ID3\x03"},
        {"version 5", tag(5, title)},
        {"version 1", tag(1, title)},
        {"revision 255", "ID3\x03\xFF" + tag(3, title).substr(5)},
        {"unknown v2.3 flag", tag(3, title, 0x10)},
        {"unknown v2.4 flag", tag(4, title, 0x08)},
        {"v2.2 compression", tag(2, frame(2, "TT2", latin("x")), 0x40)},
        {"a size that is not sync-safe", notSyncSafe},
        {"a frame that runs past the tag", lyingFrame},
        {"an extended header past the tag", tag(3, be(600, 4) + title, 0x40)},
        {"an extended header too short", tag(4, syncSafe(3) + title, 0x40)},
        {"an extended header size not sync-safe",
         tag(4, std::string("\x00\x00\x00\x86", 4) + "\x01\x00" + title, 0x40)},
    };
    // Calls the reader directly, because mustRead would count the expected refusal as a failure.
    for (const Case& c : cases)
        EXPECT_FALSE(readId3(c.bytes)) << c.what;
    // A tag whose declared end lies beyond the bytes given is read as far as they go.
    const auto cut = readId3(lyingTag);
    // Stops here on a refusal, as the lines below dereference the result.
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_TRUE(cut->cut);
    EXPECT_EQ(cut->title, "x");
}

} // namespace
