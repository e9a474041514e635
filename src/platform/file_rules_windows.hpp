#pragma once
// What the Windows file backend asks of the system, decided by pure functions a test can call: how a path
// is spelled, which attributes are cleared before a replace or removal, how a path is opened to describe
// it, and which failures are worth trying again.
#include <string>
#include <string_view>

namespace vt::platform {

// A path that names its drive ("C:\...") or share ("\\server\share\..."), either separator counting;
// not a namespace form ("\\?\", "\\.\"), which is taken as it stands.
bool isFullPath(std::wstring_view path);

// The extended form of a full path, which the system takes past MAX_PATH (260 characters): "/" turned
// into "\" first, then "\\?\C:\..." for a drive path and "\\?\UNC\server\share\..." for a share. That
// form is passed on without the usual parsing, so the path must already be resolved ("." and ".."
// segments, runs of separators: what GetFullPathNameW does). Any other path is returned as it is.
std::wstring extendedPath(std::wstring_view path);

// The attributes to set on a file of ours before it is replaced or removed, which Windows refuses while
// it is marked read-only; the same attributes when nothing needs clearing (a folder's read-only mark only
// says it is customised, and is kept).
unsigned long attributesBeforeReplace(unsigned long attributes);

// How a path is opened to describe it (a CreateFileW request).
struct OpenRequest {
    unsigned long access, share, disposition, flags;
};
// Only the attributes are read, so a file another program holds is still described; every kind of
// sharing; and symbolic links and junctions are followed to what they name, as stat does on Linux (no
// FILE_FLAG_OPEN_REPARSE_POINT), folders included (FILE_FLAG_BACKUP_SEMANTICS).
OpenRequest describingOpen();
// How the name itself is described, a link not followed (linkInfo): describingOpen with
// FILE_FLAG_OPEN_REPARSE_POINT.
OpenRequest ownNameOpen();
// How a file to serve is opened (File::openRegular): reading, every kind of sharing, and a link at the name
// opened as itself (FILE_FLAG_OPEN_REPARSE_POINT), so it is seen and refused, never followed.
OpenRequest regularReadOpen();
// How a file is created new (File::createNew): reading and writing, every kind of sharing, CREATE_NEW
// (failing when anything has the name) and FILE_FLAG_OPEN_REPARSE_POINT, so no link is followed.
OpenRequest creatingNewOpen();
// Whether a name with these attributes and reparse tag is a link to another file or folder (a symbolic
// link, a junction: a name surrogate). A cloud file's placeholder or a deduplicated file is a reparse
// point too, but holds its own data and counts as the file it is.
bool isLinkName(unsigned long attributes, unsigned long reparseTag);

// A failed rename or removal that can pass once another program lets go of the file: a sharing or lock
// violation, or the access refusal Windows gives while a file is open or awaiting deletion (an antivirus
// scanner or the search indexer looking at a file just written).
bool mayPass(unsigned long error);

} // namespace vt::platform
