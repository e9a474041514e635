#pragma once
// UTF-8 checking, one copy for every layer. The encoders differ only in how much of a broken text one
// replacement stands for, so that rule is a parameter.
#include <cstddef>
#include <string>
#include <string_view>

namespace vt::text {

// The length of the well-formed UTF-8 sequence starting at text[i] (1 for ASCII), or 0 when none does
// (an overlong form, a surrogate, a code point past U+10FFFF, a stray continuation or a cut-short
// sequence). `brokenPart` is then the length of the longest start of a well-formed sequence found there
// (at least 1): the bytes that a later byte broke or the text's end cut short, the later byte not included.
std::size_t utf8SequenceAt(std::string_view text, std::size_t i, std::size_t& brokenPart);
std::size_t utf8SequenceAt(std::string_view text, std::size_t i);

// The code point of a well-formed sequence as utf8SequenceAt measured it.
char32_t decodeUTF8(std::string_view sequence);

// Appends the UTF-8 form of a code point; a surrogate or a value past U+10FFFF is written as U+FFFD.
void appendUTF8(std::string& out, char32_t cp);

// How much of a broken text one U+FFFD stands for.
enum class Utf8Replacement {
    EachByte,      // every byte outside a well-formed sequence
    EachBrokenPart // the longest broken start of a sequence, or one stray byte (the rule browsers follow)
};

// The text with every invalid part replaced by U+FFFD under the rule; valid text comes back unchanged.
std::string replaceInvalidUTF8(std::string_view text, Utf8Replacement rule);

} // namespace vt::text
