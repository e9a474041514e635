#include "store/description_tag.hpp"

#include "platform/files.hpp"
#include "text/json_wire.hpp"
#include "text/utf8.hpp"

#include <array>
#include <utility>

namespace vt::store {

namespace {

// The Create form's languages; ISO 639-2/T codes, as ISO 639-3 gives them too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> languages = {{
    {"en", "eng"},
    {"ru", "rus"},
    {"uk", "ukr"},
    {"es", "spa"},
    {"pt", "por"},
    {"de", "deu"},
    {"fr", "fra"},
    {"it", "ita"},
    {"ja", "jpn"},
}};

// How many bytes the first `chars` characters of the text take (a byte outside a well-formed sequence
// counts as one).
std::size_t firstCharsBytes(std::string_view text, std::size_t chars) {
    std::size_t at = 0;
    for (; at < text.size() && chars > 0; --chars) {
        const std::size_t n = text::utf8SequenceAt(text, at);
        at += n == 0 ? 1 : n;
    }
    return at;
}

} // namespace

std::string_view iso639For(std::string_view lang) {
    for (const auto& [code, iso] : languages)
        if (code == lang) return iso;
    return {};
}

std::string requestFrameValue(const trackDescription& d) {
    trackDescription kept = d;
    for (std::string* field : {&kept.Title, &kept.Genre, &kept.Lang})
        field->resize(firstCharsBytes(*field, maxRequestTextChars));
    // The style and the lyrics have frames of their own.
    text::OrderedJson v = descriptionJSON(kept);
    v.erase("style");
    v.erase("lyrics");
    return text::encodeJSON(v);
}

std::optional<trackDescription> descriptionFromTag(const Id3Read& tag) {
    const std::string* request = tag.userText(requestFrameDescription);
    if (!request) return std::nullopt;
    std::optional<trackDescription> d = descriptionFrom(text::Json::parse(*request, nullptr, false));
    if (!d) return std::nullopt;
    if (const std::string* style = tag.userText(styleFrameDescription)) {
        d->Style = *style;
    } else {
        for (const Id3LanguageText& comment : tag.comments) {
            if (!comment.description.empty()) continue;
            d->Style = comment.text;
            break;
        }
    }
    if (!tag.lyrics.empty()) d->Lyrics = tag.lyrics.front().text;
    return d;
}

std::optional<trackDescription> descriptionInFile(const std::string& path, const std::string& trackId) {
    platform::File file = platform::File::openRegular(path);
    if (!file.isOpen()) return std::nullopt;
    // Most tags, lyrics included, end within the first read; a longer one is read up to a reader's limit.
    for (std::size_t want : {std::size_t{64 * 1024}, maxId3ReadBytes}) {
        std::string head(want, '\0');
        std::optional<std::size_t> got = file.readAt(0, head.data(), head.size());
        if (!got) return std::nullopt;
        head.resize(*got);
        platform::Result<Id3Read> tag = readId3(head);
        if (!tag) return std::nullopt;
        if (tag->cut && *got == want && want != maxId3ReadBytes) continue;
        if (tag->trackId != trackId) return std::nullopt;
        return descriptionFromTag(*tag);
    }
    return std::nullopt;
}

} // namespace vt::store
