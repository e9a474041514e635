// The tag put in front of saved tracks, read back frame by frame, and the test for a tag that is there.
#include "bridge/id3_tag.hpp"
#include "store/description_tag.hpp"
#include "store/id3_read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using vt::bridge::id3Tag;
using vt::bridge::id3v2TagSize;
using vt::bridge::maxTagTextChars;

using Frames = std::vector<std::pair<std::string, std::string>>; // frame id, frame body

// Reads an ID3v2.3 tag as a player does: the header with its sync-safe size, then frames of id, 32-bit
// size and two flag bytes, until the declared size is used up.
Frames readTag(const std::string& tag) {
    EXPECT_EQ(tag.substr(0, 6), std::string("ID3\x03\x00\x00", 6));
    std::size_t declared = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        EXPECT_LT(static_cast<unsigned char>(tag[i]), 0x80);
        declared = declared * 128 + static_cast<unsigned char>(tag[i]);
    }
    EXPECT_EQ(declared + 10, tag.size());
    Frames frames;
    std::size_t at = 10;
    while (at + 10 <= tag.size()) {
        std::size_t size = 0;
        for (std::size_t i = 4; i < 8; ++i)
            size = size * 256 + static_cast<unsigned char>(tag[at + i]);
        EXPECT_EQ(tag.substr(at + 8, 2), std::string(2, '\0'));
        frames.emplace_back(tag.substr(at, 4), tag.substr(at + 10, size));
        at += 10 + size;
    }
    EXPECT_EQ(at, tag.size());
    return frames;
}

// The UTF-16LE bytes of a text, after the byte order mark, written independently of the code under test.
std::string le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t unit : text) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

std::string textFrame(const std::u16string& text) {
    return "\x01" + le(text);
}

std::string userFrame(const std::u16string& description, const std::u16string& value) {
    return "\x01" + le(description) + std::string(2, '\0') + le(value);
}

std::string idFrame(const std::u16string& id) {
    return userFrame(u"Veltrino track id", id);
}

template <typename S> S repeat(const S& piece, std::size_t times) {
    S out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct Case {
    const char* what;
    vt::bridge::TrackTags tags;
    Frames frames;
};

TEST(Id3Tag, FramesTable) {
    const std::string ri = "\xE6\x97\xA5";       // a three-byte letter
    const std::string note = "\xF0\x9F\x8E\xB5"; // a four-byte character, two UTF-16 units
    const Case cases[] = {
        {"plain",
         {"Night Drive", "Synthwave", "42"},
         {{"TIT2", textFrame(u"Night Drive")},
          {"TCON", textFrame(u"Synthwave")},
          {"TALB", textFrame(u"Veltrino")},
          {"TXXX", idFrame(u"42")}}},
        {"scripts",
         {"\xD0\x9D\xD0\xBE\xD1\x87\xD1\x8C \xE5\xA4\x9C \xD9\x84\xD9\x8A\xD9\x84 " + note, "\xC3\x89lectro",
          "a-7"},
         {{"TIT2", textFrame(u"\u041D\u043E\u0447\u044C \u591C \u0644\u064A\u0644 \U0001F3B5")},
          {"TCON", textFrame(u"\u00C9lectro")},
          {"TALB", textFrame(u"Veltrino")},
          {"TXXX", idFrame(u"a-7")}}},
        {"empty genre",
         {"Song", "", "9"},
         {{"TIT2", textFrame(u"Song")}, {"TALB", textFrame(u"Veltrino")}, {"TXXX", idFrame(u"9")}}},
        {"title at the limit",
         {repeat(ri, maxTagTextChars), "", "1"},
         {{"TIT2", textFrame(repeat(std::u16string(u"\u65E5"), maxTagTextChars))},
          {"TALB", textFrame(u"Veltrino")},
          {"TXXX", idFrame(u"1")}}},
        {"title over the limit is cut between characters",
         {repeat(note, maxTagTextChars + 1), "", "1"},
         {{"TIT2", textFrame(repeat(std::u16string(u"\U0001F3B5"), maxTagTextChars))},
          {"TALB", textFrame(u"Veltrino")},
          {"TXXX", idFrame(u"1")}}},
        {"invalid UTF-8 and NUL",
         {std::string("a\xFF"
                      "b\0c",
                      5),
          "(Live)", "5"},
         {{"TIT2", textFrame(u"a\uFFFDbc")},
          {"TCON", textFrame(u"((Live)")},
          {"TALB", textFrame(u"Veltrino")},
          {"TXXX", idFrame(u"5")}}},
        {"a length as the service shows it",
         {"Song", "", "3", "3:12"},
         {{"TIT2", textFrame(u"Song")},
          {"TALB", textFrame(u"Veltrino")},
          {"TLEN", textFrame(u"192000")},
          {"TXXX", idFrame(u"3")},
          {"TXXX", userFrame(u"Veltrino length", u"3:12")}}},
        {"a length in hours",
         {"Song", "", "3", "1:05:09"},
         {{"TIT2", textFrame(u"Song")},
          {"TALB", textFrame(u"Veltrino")},
          {"TLEN", textFrame(u"3909000")},
          {"TXXX", idFrame(u"3")},
          {"TXXX", userFrame(u"Veltrino length", u"1:05:09")}}},
        {"a length that is no time keeps only its text",
         {"Song", "", "3", "3:60"},
         {{"TIT2", textFrame(u"Song")},
          {"TALB", textFrame(u"Veltrino")},
          {"TXXX", idFrame(u"3")},
          {"TXXX", userFrame(u"Veltrino length", u"3:60")}}},
        {"a NUL before an opening parenthesis",
         {"Song", std::string("\0(17)", 5), "2"},
         {{"TIT2", textFrame(u"Song")},
          {"TCON", textFrame(u"((17)")},
          {"TALB", textFrame(u"Veltrino")},
          {"TXXX", idFrame(u"2")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = id3Tag(c.tags);
        EXPECT_EQ(readTag(tag), c.frames);
        EXPECT_EQ(id3v2TagSize(tag), tag.size());
    }
}

// Bytes of a UTF-8 text's UTF-16 form: two per character, four for one beyond the basic plane.
std::size_t utf16Size(const std::string& utf8) {
    std::size_t size = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) size += 2; // a lead byte opens a character
        if ((c & 0xF8) == 0xF0) size += 2; // four UTF-8 bytes, a surrogate pair
    }
    return size;
}

// The order of the frames a described track's tag holds.
std::vector<std::string> frameIds(const std::string& tag) {
    std::vector<std::string> ids;
    for (const auto& [id, body] : readTag(tag))
        ids.push_back(id);
    return ids;
}

TEST(Id3Tag, ADescriptionIsWrittenInFramesOfItsOwnAndReadsBackWhole) {
    const std::string moon = "\xF0\x9F\x8C\x99"; // four bytes, two UTF-16 units
    const std::string night = "\xE5\xA4\x9C";    // three bytes
    std::string longest;                         // just under a reader's limit, then one emoji more
    while (longest.size() + moon.size() <= vt::store::maxId3TextBytes)
        longest += moon;
    const struct {
        const char* what;
        vt::store::trackDescription d;
        std::vector<std::string> frames;
        std::string lyricsLanguage;
        std::string lyricsRead;
    } cases[] = {
        {"Japanese and emoji over lines",
         {"Harbor", "lo-fi, rain", "[verse]\n" + night + " " + moon + "\n\n[chorus]\nla", "", "ja", 180},
         {"TIT2", "TCON", "TALB", "TXXX", "TLAN", "USLT", "TXXX", "COMM", "TXXX"},
         "jpn",
         "[verse]\n" + night + " " + moon + "\n\n[chorus]\nla"},
        {"five thousand characters",
         {"Long", "piano", repeat(night, 4000) + repeat(std::string("ab\n"), 333) + "x", "Jazz", "en", 240},
         {"TIT2", "TCON", "TALB", "TXXX", "TLAN", "USLT", "TXXX", "COMM", "TXXX"},
         "eng",
         repeat(night, 4000) + repeat(std::string("ab\n"), 333) + "x"},
        {"lyrics beyond a reader's limit end at a whole character",
         {"Huge", "noise", longest + moon + "tail", "", "de", 60},
         {"TIT2", "TCON", "TALB", "TXXX", "TLAN", "USLT", "TXXX", "COMM", "TXXX"},
         "deu",
         longest},
        {"an instrumental names no language and has no lyrics",
         {"Calm", "ambient pads", "", "", "unknown", 120},
         {"TIT2", "TCON", "TALB", "TXXX", "TXXX", "COMM", "TXXX"},
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = id3Tag({c.d.Title, "Lo-Fi", "7", "", c.d});
        EXPECT_EQ(frameIds(tag), c.frames);
        auto read = vt::store::readId3(tag);
        ASSERT_TRUE(read) << read.error();
        EXPECT_FALSE(read->cut);
        EXPECT_EQ(read->trackId, "7");
        EXPECT_EQ(read->language, std::string(vt::store::iso639For(c.d.Lang)));
        if (c.lyricsRead.empty()) {
            EXPECT_TRUE(read->lyrics.empty());
        } else {
            ASSERT_EQ(read->lyrics.size(), 1u);
            EXPECT_EQ(read->lyrics[0].language, c.lyricsLanguage);
            EXPECT_EQ(read->lyrics[0].description, "");
            EXPECT_EQ(read->lyrics[0].text, c.lyricsRead);
            // As written, before any reader's own limit: encoding, language, an empty descriptor, the text.
            for (const auto& [id, body] : readTag(tag)) {
                if (id == "USLT") {
                    EXPECT_EQ(body.size(), 1 + 3 + 4 + 2 + utf16Size(c.lyricsRead));
                }
            }
        }
        ASSERT_EQ(read->comments.size(), 1u);
        EXPECT_EQ(read->comments[0].language, c.lyricsLanguage.empty() ? "XXX" : c.lyricsLanguage);
        EXPECT_EQ(read->comments[0].text, c.d.Style);
        vt::store::trackDescription back = c.d;
        back.Lyrics = c.lyricsRead;
        EXPECT_EQ(vt::store::descriptionFromTag(*read), back);
    }
}

// A title whose JSON (each control character escaped in six bytes) would pass a reader's text limit: the
// request frame keeps its first characters, and the description reads back.
TEST(Id3Tag, ATitleBeyondTheRequestFramesShareKeepsTheDescription) {
    const std::string night = "\xE5\xA4\x9C";
    vt::store::trackDescription d{repeat("\x01" + night, 20000), "piano", "la la", "Jazz", "en", 120};
    auto read = vt::store::readId3(id3Tag({"Long", "Jazz", "7", "", d}));
    ASSERT_TRUE(read) << read.error();
    vt::store::trackDescription back = d;
    back.Title = repeat("\x01" + night, vt::store::maxRequestTextChars / 2);
    EXPECT_EQ(vt::store::descriptionFromTag(*read), back);
}

TEST(Id3Tag, ATrackWithoutADescriptionIsTaggedAsBefore) {
    EXPECT_EQ(frameIds(id3Tag({"Song", "Pop", "3"})),
              (std::vector<std::string>{"TIT2", "TCON", "TALB", "TXXX"}));
}

TEST(Id3Tag, HeaderDetection) {
    struct Header {
        std::string head;
        std::optional<std::uint32_t> size;
    };
    const Header cases[] = {
        {std::string("ID3\x04\x00\x00\x00\x00\x02\x01", 10), 10 + 257},
        {std::string("ID3\x03\x00\x40\x7F\x7F\x7F\x7F", 10), 10 + 0x0FFFFFFF},
        {std::string("ID3\x02\x00\x00\x00\x00\x00\x00", 10), 10},
        {std::string("ID3\x04\x00\x00\x00\x00\x02", 9), std::nullopt},      // too short to tell
        {std::string("ID3\x04\x00\x00\x00\x80\x00\x00", 10), std::nullopt}, // size byte not sync-safe
        {std::string("ID3\xFF\x00\x00\x00\x00\x00\x00", 10), std::nullopt}, // no such version
        {std::string("ID3\x05\x00\x00\x00\x00\x00\x00", 10), std::nullopt},
        {std::string("ID3\x01\x00\x00\x00\x00\x00\x00", 10), std::nullopt},
        {"ID3abcdefg", std::nullopt},                                       // "ID3" opening a text
        {std::string("ID3\x04\xFF\x00\x00\x00\x00\x00", 10), std::nullopt}, // no such revision
        {std::string("id3\x04\x00\x00\x00\x00\x00\x00", 10), std::nullopt},
        {std::string("\xFF\xFB\x90\x64\x00\x00\x00\x00\x00\x00", 10), std::nullopt}, // an MPEG frame
        {std::string("TAG\x04\x00\x00\x00\x00\x00\x00", 10), std::nullopt},
    };
    for (const Header& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.head));
        EXPECT_EQ(id3v2TagSize(c.head), c.size);
    }
}

} // namespace
