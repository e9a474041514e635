#pragma once
// The partial files of the saves under way. The program ends without waiting for its connections (its
// window closed mid-save), so it removes these first: a save cut short leaves no partial file behind.
#include <string>

namespace vt::bridge {

void notePartialFile(const std::string& path);
void forgetPartialFile(const std::string& path);
// Removes every partial file still listed. A save still writing to one then fails at its rename.
void removePartialFiles();

} // namespace vt::bridge
