#pragma once
// The file a stored path names. library.json holds texts as valid UTF-8, so a name on disk that is not
// (a folder from an older build, or one named in another encoding) is stored with U+FFFD in place of its
// broken bytes; the file is found again by matching each folder's names in the same written form.
#include <optional>
#include <string>

namespace vt::store {

// `stored` when something is there; else, when `stored` holds U+FFFD, the one path on disk that reads
// as `stored` once its broken bytes are replaced; else std::nullopt.
std::optional<std::string> findStoredPath(const std::string& stored);

} // namespace vt::store
