#pragma once
// The body of POST /api/generate, read and checked.
#include <optional>
#include <string>
#include <string_view>

namespace vt::refservice {

struct GenerateRequest {
    std::string title; // "Untitled" when none was sent
    std::string style;
    std::string lyrics;
    std::string genre; // a known genre: the one sent, or the one the style suggests
    std::string lang;
    int duration = 120; // seconds
    std::string client;
};

struct GenerateParse {
    std::optional<GenerateRequest> request;
    std::string error; // set when request is not
};

// The texts allowed as `lang`.
bool knownLanguage(std::string_view lang);

// A JSON object with `style` (required, not blank), and optionally `title`, `lyrics`, `genre` (a known
// genre, any letter case; empty for one chosen from the style), `lang` (default "en"), `duration` (60, 120,
// 180 or 240; default 120) and `client`. Fields of the wrong type are errors; unknown keys are ignored.
GenerateParse parseGenerateRequest(std::string_view body);

} // namespace vt::refservice
