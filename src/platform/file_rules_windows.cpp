#include "platform/file_rules_windows.hpp"

#include <windows.h>

#include <algorithm>

namespace vt::platform {

namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool isDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool isNamespaceForm(std::wstring_view p) {
    return p.size() >= 4 && isSeparator(p[0]) && isSeparator(p[1]) && (p[2] == L'?' || p[2] == L'.') &&
           isSeparator(p[3]);
}

} // namespace

bool isFullPath(std::wstring_view p) {
    if (isNamespaceForm(p)) return false;
    const bool drive = p.size() >= 3 && isDriveLetter(p[0]) && p[1] == L':' && isSeparator(p[2]);
    const bool share = p.size() >= 3 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2]);
    return drive || share;
}

std::wstring extendedPath(std::wstring_view path) {
    if (!isFullPath(path)) return std::wstring(path);
    std::wstring p(path);
    std::replace(p.begin(), p.end(), L'/', L'\\');
    if (p[0] == L'\\') return L"\\\\?\\UNC\\" + p.substr(2);
    return L"\\\\?\\" + p;
}

unsigned long attributesBeforeReplace(unsigned long attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return attributes;
    attributes &= ~static_cast<unsigned long>(FILE_ATTRIBUTE_READONLY);
    // No attribute at all is written as "normal".
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

OpenRequest describingOpen() {
    return {FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS};
}

OpenRequest ownNameOpen() {
    OpenRequest how = describingOpen();
    how.flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return how;
}

OpenRequest regularReadOpen() {
    return {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT};
}

OpenRequest creatingNewOpen() {
    return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT};
}

bool isLinkName(unsigned long attributes, unsigned long reparseTag) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           IsReparseTagNameSurrogate(reparseTag);
}

bool mayPass(unsigned long error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

} // namespace vt::platform
