#include "refservice/generate_request.hpp"

#include "refservice/genres.hpp"
#include "text/json_wire.hpp"
#include "text/text.hpp"

#include <array>
#include <cmath>

namespace vt::refservice {

namespace {

constexpr std::size_t kMaxTitle = 200;
constexpr std::size_t kMaxStyle = 1000;
constexpr std::size_t kMaxLyrics = 20000;

// The text under `key`: empty when absent or null; false when it is there but not a text.
bool textField(const text::Json& body, const char* key, std::string& out) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

} // namespace

bool knownLanguage(std::string_view lang) {
    static constexpr std::array<std::string_view, 10> langs = {"en", "ru", "uk", "es", "pt",
                                                               "de", "fr", "it", "ja", "unknown"};
    for (auto l : langs)
        if (l == lang) return true;
    return false;
}

GenerateParse parseGenerateRequest(std::string_view body) {
    text::Json doc = text::Json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return {std::nullopt, "body must be a JSON object"};

    GenerateRequest req;
    std::string title, style, lyrics, genre, lang, client;
    for (auto [key, out] :
         {std::pair{"title", &title}, std::pair{"style", &style}, std::pair{"lyrics", &lyrics},
          std::pair{"genre", &genre}, std::pair{"lang", &lang}, std::pair{"client", &client}})
        if (!textField(doc, key, *out)) return {std::nullopt, std::string(key) + " must be a text"};

    req.style = std::string(text::trimChars(style, " \t\r\n"));
    if (req.style.empty()) return {std::nullopt, "style required"};
    if (req.style.size() > kMaxStyle) return {std::nullopt, "style too long"};

    req.title = std::string(text::trimChars(title, " \t\r\n"));
    if (req.title.size() > kMaxTitle) return {std::nullopt, "title too long"};
    if (req.title.empty()) req.title = "Untitled";

    if (lyrics.size() > kMaxLyrics) return {std::nullopt, "lyrics too long"};
    req.lyrics = lyrics;

    genre = std::string(text::trimChars(genre, " \t\r\n"));
    if (genre.empty()) {
        req.genre = genreForStyle(req.style);
    } else if (auto known = canonicalGenre(genre)) {
        req.genre = *known;
    } else {
        return {std::nullopt, "unknown genre"};
    }

    req.lang = lang.empty() ? "en" : lang;
    if (!knownLanguage(req.lang)) return {std::nullopt, "unknown language"};

    auto duration = doc.find("duration");
    if (duration != doc.end() && !duration->is_null()) {
        // A number with no fraction: 120 and 120.0 are the same length, "120" and 120.5 are not lengths.
        double d = duration->is_number() ? duration->get<double>() : std::nan("");
        if (d != 60 && d != 120 && d != 180 && d != 240)
            return {std::nullopt, "duration must be 60, 120, 180 or 240"};
        req.duration = static_cast<int>(d);
    }

    req.client = std::string(text::trimChars(client, " \t\r\n").substr(0, 64));
    return {req, {}};
}

} // namespace vt::refservice
