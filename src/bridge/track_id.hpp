#pragma once
// What a track id may hold. The id goes into a saved file's name as it is, so it holds nothing that a
// file name on either system cannot: no separator that would reach into another folder, no character
// Windows forbids in names (":" would write to an alternate data stream), no control character. The same
// rule on both systems, since one save folder can be shared between them.
#include <string>
#include <string_view>

namespace vt::bridge {

// Empty when the id can go into a file name; else why not, as the text of a 400 reply.
std::string trackIdFault(std::string_view id);

} // namespace vt::bridge
