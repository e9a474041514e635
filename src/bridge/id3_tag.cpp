#include "bridge/id3_tag.hpp"

#include "store/description_tag.hpp"
#include "store/id3_read.hpp"
#include "text/utf8.hpp"

#include <cctype>

namespace vt::bridge {

namespace {

constexpr std::string_view album = "Veltrino";
constexpr char utf16WithBOM = 0x01; // ID3v2.3 text encoding: UTF-16 opening with a byte order mark

// The UTF-8 bytes a code point takes.
std::size_t utf8Bytes(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// The text's code points, each byte outside a well-formed UTF-8 sequence read as U+FFFD, NULs left out,
// at most maxTagTextChars of them, or for a long text as many as fit in maxBytes of UTF-8.
std::u32string codePoints(std::string_view text, std::size_t maxBytes = 0) {
    std::u32string out;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size() && (maxBytes != 0 || out.size() < maxTagTextChars);) {
        const std::size_t n = text::utf8SequenceAt(text, i);
        const char32_t c = n == 0 ? U'\uFFFD' : text::decodeUTF8(text.substr(i, n));
        i += n == 0 ? 1 : n;
        if (c == 0) continue;
        bytes += utf8Bytes(c);
        if (maxBytes != 0 && bytes > maxBytes) break;
        out.push_back(c);
    }
    return out;
}

std::u32string longText(std::string_view text) {
    return codePoints(text, store::maxId3TextBytes);
}

void appendUnit(std::string& out, std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

// The code points as UTF-16LE after the byte order mark, without a terminator.
std::string utf16(const std::u32string& text) {
    std::string out = "\xFF\xFE";
    for (char32_t c : text) {
        if (c < 0x10000) {
            appendUnit(out, c);
        } else {
            appendUnit(out, 0xD800 + ((c - 0x10000) >> 10));
            appendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

void appendBigEndian(std::string& out, std::uint32_t value, bool syncSafe) {
    const int bits = syncSafe ? 7 : 8;
    for (int shift = 3 * bits; shift >= 0; shift -= bits)
        out.push_back(static_cast<char>((value >> shift) & ((1u << bits) - 1)));
}

void appendFrame(std::string& out, std::string_view frameId, const std::string& body) {
    out.append(frameId);
    appendBigEndian(out, static_cast<std::uint32_t>(body.size()), false);
    out.append(2, '\0'); // no frame flags
    out.append(body);
}

std::string utf16(std::string_view text) {
    return utf16(codePoints(text));
}

void appendTextFrame(std::string& out, std::string_view frameId, const std::u32string& text) {
    appendFrame(out, frameId, utf16WithBOM + utf16(text));
}

// A length shown as "m:ss" or "h:mm:ss" in milliseconds; std::nullopt for any other text.
std::optional<std::uint64_t> lengthMilliseconds(std::string_view length) {
    std::uint64_t seconds = 0;
    int fields = 0;
    while (true) {
        const std::size_t colon = length.find(':');
        const std::string_view field = length.substr(0, colon);
        const bool first = fields == 0;
        if (field.empty() || field.size() > (first ? 6 : 2) || (!first && field.size() != 2))
            return std::nullopt;
        std::uint64_t value = 0;
        for (char c : field) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (!first && value >= 60) return std::nullopt;
        seconds = seconds * 60 + value;
        ++fields;
        if (colon == std::string_view::npos) break;
        length.remove_prefix(colon + 1);
    }
    if (fields < 2 || fields > 3) return std::nullopt;
    return seconds * 1000;
}

// A TXXX frame: its description, a terminator, its value.
void appendUserText(std::string& out, std::string_view description, const std::u32string& value) {
    appendFrame(out, "TXXX", utf16WithBOM + utf16(description) + std::string(2, '\0') + utf16(value));
}

// A USLT or COMM frame: the language, an empty content descriptor, the text.
void appendLanguageText(std::string& out, std::string_view frameId, std::string_view language,
                        const std::u32string& value) {
    appendFrame(out, frameId,
                utf16WithBOM + std::string(language) + utf16(std::u32string()) + std::string(2, '\0') +
                    utf16(value));
}

void appendDescription(std::string& out, const store::trackDescription& d) {
    const std::string_view iso = store::iso639For(d.Lang);
    // "XXX" is the tag's own word for a language not known.
    const std::string_view language = iso.empty() ? std::string_view("XXX") : iso;
    if (!iso.empty()) appendTextFrame(out, "TLAN", codePoints(iso));
    if (const std::u32string lyrics = longText(d.Lyrics); !lyrics.empty())
        appendLanguageText(out, "USLT", language, lyrics);
    if (const std::u32string style = longText(d.Style); !style.empty()) {
        appendUserText(out, store::styleFrameDescription, style);
        appendLanguageText(out, "COMM", language, style);
    }
    appendUserText(out, store::requestFrameDescription, longText(store::requestFrameValue(d)));
}

} // namespace

std::optional<std::uint32_t> id3v2TagSize(std::string_view head) {
    if (head.size() < id3HeaderBytes || head.substr(0, 3) != "ID3") return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    // Versions 2.2 to 2.4 are the ones there are; a revision of 0xFF is never written.
    if (byte(3) < 2 || byte(3) > 4 || byte(4) == 0xFF) return std::nullopt;
    std::uint32_t size = 0;
    for (std::size_t i = 6; i < id3HeaderBytes; ++i) {
        if (byte(i) >= 0x80) return std::nullopt;
        size = (size << 7) | byte(i);
    }
    return size + static_cast<std::uint32_t>(id3HeaderBytes);
}

std::string id3Tag(const TrackTags& tags) {
    std::string frames;
    appendTextFrame(frames, "TIT2", codePoints(tags.title));
    if (!tags.genre.empty()) {
        // A genre opening with "(" would read as a numeric genre reference; doubling it escapes it. The
        // test is on the text as stored, after the NULs have gone.
        std::u32string genre = codePoints(tags.genre);
        if (!genre.empty() && genre.front() == U'(') genre.insert(genre.begin(), U'(');
        appendTextFrame(frames, "TCON", genre);
    }
    appendTextFrame(frames, "TALB", codePoints(album));
    if (auto ms = lengthMilliseconds(tags.length))
        appendTextFrame(frames, "TLEN", codePoints(std::to_string(*ms)));
    appendUserText(frames, store::trackIdFrameDescription, codePoints(tags.id));
    if (!tags.length.empty()) appendUserText(frames, store::lengthFrameDescription, codePoints(tags.length));
    if (tags.description) appendDescription(frames, *tags.description);

    std::string tag = "ID3";
    tag.append({0x03, 0x00, 0x00}); // version 2.3.0, no flags
    appendBigEndian(tag, static_cast<std::uint32_t>(frames.size()), true);
    return tag + frames;
}

} // namespace vt::bridge
