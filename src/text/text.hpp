#pragma once
// Small text helpers shared by every layer above the platform: one copy each.
#include <string_view>

namespace vt::text {

// ASCII letters compared without regard to case (header names, date names, "bytes").
bool equalFold(std::string_view a, std::string_view b);
// Without the given characters at either end (" \t" is HTTP's optional white space).
std::string_view trimChars(std::string_view text, std::string_view chars);
// Without Unicode white space at either end: ASCII tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 (in UTF-8).
std::string_view trimUnicodeSpace(std::string_view text);

// A code point that must never reach a file name or a path: the C0 controls, DEL, the C1 controls, and
// the bidirectional embeddings, overrides (U+202A to U+202E) and isolates (U+2066 to U+2069), which make a
// name read in another order than it is stored.
bool isControlCharacter(char32_t c);
// Whether the text holds such a code point (or a NUL byte), read as UTF-8; broken bytes are not controls.
bool holdsControlCharacter(std::string_view text);

} // namespace vt::text
