#pragma once
// Text at the edge of the Windows API: the program's UTF-8 against the system's UTF-16, the system's
// message texts for its error codes, and the process's environment variables.
#include <string>
#include <string_view>

namespace vt::platform {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's text for an error code in the user's language, without the trailing line break and full
// stop ("The operation timed out"). `module` names a loaded DLL whose message table holds the code (for
// example L"winhttp.dll"); the system's own table is searched too. Empty when no text is known.
std::string systemMessage(unsigned long code, const wchar_t* module = nullptr);

// An environment variable of the process, read as the system holds it (UTF-16); empty when unset.
std::wstring environmentVariable(const wchar_t* name);

} // namespace vt::platform
