#include "refservice/genres.hpp"

#include "refservice/hash.hpp"

#include <algorithm>
#include <utility>

namespace vt::refservice {

const std::vector<std::string>& knownGenres() {
    static const std::vector<std::string> genres = {"synthwave", "lo-fi",  "ambient", "rock",
                                                    "jazz",      "techno", "folk",    "orchestral"};
    return genres;
}

std::string lowerASCII(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::optional<std::string> canonicalGenre(std::string_view text) {
    std::string lowered = lowerASCII(text);
    for (const auto& g : knownGenres())
        if (g == lowered) return g;
    return std::nullopt;
}

std::string genreForStyle(std::string_view style) {
    // Checked in order: the first genre with a word found in the style wins.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> hints = {
        {"lo-fi", {"lo-fi", "lofi", "chill", "study", "hip hop", "hip-hop", "vinyl", "tape"}},
        {"synthwave", {"synthwave", "synth", "retro", "80s", "neon", "outrun", "vaporwave"}},
        {"techno", {"techno", "house", "edm", "club", "trance", "dance", "electro", "rave", "acid"}},
        {"ambient", {"ambient", "drone", "calm", "space", "meditat", "sleep", "atmospher"}},
        {"rock", {"rock", "guitar", "punk", "metal", "grunge", "riff"}},
        {"jazz", {"jazz", "swing", "sax", "bebop", "blues", "bossa", "noir"}},
        {"folk", {"folk", "acoustic", "country", "banjo", "fiddle", "campfire"}},
        {"orchestral", {"orchestra", "cinematic", "epic", "classical", "strings", "film", "choir", "piano"}},
    };
    std::string lowered = lowerASCII(style);
    // A genre named outright wins over a hint ("jazz club" is jazz, though clubs suggest techno).
    for (const auto& genre : knownGenres())
        if (lowered.find(genre) != std::string::npos) return genre;
    for (const auto& [genre, words] : hints)
        for (const auto& word : words)
            if (lowered.find(word) != std::string::npos) return genre;
    const auto& genres = knownGenres();
    return genres[fnv1a(lowered) % genres.size()];
}

} // namespace vt::refservice
