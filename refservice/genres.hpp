#pragma once
// The genres the service knows, and the choice of one for a style that names none.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::refservice {

// Every genre, in the order the catalogue lists them.
const std::vector<std::string>& knownGenres();

// The known genre spelled like `text` in any letter case, or std::nullopt.
std::optional<std::string> canonicalGenre(std::string_view text);

// The genre a style suggests by its words ("dreamy 80s synth" -> "synthwave"); a style that suggests
// none still gets one, always the same for the same style.
std::string genreForStyle(std::string_view style);

// ASCII lower case, for case-insensitive matching.
std::string lowerASCII(std::string_view text);

} // namespace vt::refservice
