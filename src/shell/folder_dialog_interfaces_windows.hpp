#pragma once
// The shell's file dialog and shell item COM interfaces, as far as the folder chooser uses them, declared
// by hand from their published binary interface: the class and interface identifiers, the method order
// and the option values are facts of it. A slot never called keeps its place with a placeholder
// signature; nothing after the last method called is declared.
#include <windows.h>

#include <objbase.h>
#include <unknwn.h>

namespace vt::shelldialog {

#define VT_SHELLDIALOG_UNUSED_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

// How a shell item names itself: the file system path.
constexpr DWORD displayNameFileSystemPath = 0x80058000;

// Options of the file dialog.
constexpr DWORD optionNoChangeDir = 0x00000008;     // the process's current folder stays
constexpr DWORD optionPickFolders = 0x00000020;     // folders, not files
constexpr DWORD optionForceFileSystem = 0x00000040; // only items with a file system path
constexpr DWORD optionPathMustExist = 0x00000800;

// Show's result when the user cancels: HRESULT_FROM_WIN32(ERROR_CANCELLED).
constexpr HRESULT resultCancelled = static_cast<HRESULT>(0x800704C7);

// {43826d1e-e718-42ee-bc55-a1e261c37bfe}
constexpr IID IID_ShellItem = {0x43826d1e, 0xe718, 0x42ee, {0xbc, 0x55, 0xa1, 0xe2, 0x61, 0xc3, 0x7b, 0xfe}};
struct IShellItem : IUnknown {
    VT_SHELLDIALOG_UNUSED_SLOT(BindToHandler);
    VT_SHELLDIALOG_UNUSED_SLOT(GetParent);
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(DWORD form, LPWSTR* name) = 0;
};

// {dc1c5a9c-e88a-4dde-a5a1-60f82a20aef7}
constexpr CLSID CLSID_FileOpenDialog = {
    0xdc1c5a9c, 0xe88a, 0x4dde, {0xa5, 0xa1, 0x60, 0xf8, 0x2a, 0x20, 0xae, 0xf7}};
// {d57c7288-d4ad-4768-be02-9d969532d960}
constexpr IID IID_FileOpenDialog = {
    0xd57c7288, 0xd4ad, 0x4768, {0xbe, 0x02, 0x9d, 0x96, 0x95, 0x32, 0xd9, 0x60}};

// The open dialog through the methods it shares with every file dialog (IModalWindow, then IFileDialog);
// its own two methods come after them and are not called.
struct IFileOpenDialog : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Show(HWND owner) = 0;
    VT_SHELLDIALOG_UNUSED_SLOT(SetFileTypes);
    VT_SHELLDIALOG_UNUSED_SLOT(SetFileTypeIndex);
    VT_SHELLDIALOG_UNUSED_SLOT(GetFileTypeIndex);
    VT_SHELLDIALOG_UNUSED_SLOT(Advise);
    VT_SHELLDIALOG_UNUSED_SLOT(Unadvise);
    virtual HRESULT STDMETHODCALLTYPE SetOptions(DWORD options) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOptions(DWORD* options) = 0;
    VT_SHELLDIALOG_UNUSED_SLOT(SetDefaultFolder);
    virtual HRESULT STDMETHODCALLTYPE SetFolder(IShellItem* folder) = 0;
    VT_SHELLDIALOG_UNUSED_SLOT(GetFolder);
    VT_SHELLDIALOG_UNUSED_SLOT(GetCurrentSelection);
    VT_SHELLDIALOG_UNUSED_SLOT(SetFileName);
    VT_SHELLDIALOG_UNUSED_SLOT(GetFileName);
    virtual HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR title) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOkButtonLabel(LPCWSTR label) = 0;
    VT_SHELLDIALOG_UNUSED_SLOT(SetFileNameLabel);
    virtual HRESULT STDMETHODCALLTYPE GetResult(IShellItem** item) = 0;
};

#undef VT_SHELLDIALOG_UNUSED_SLOT

} // namespace vt::shelldialog

// shell32's parser of a path into a shell item.
extern "C" __declspec(dllimport) HRESULT WINAPI
    SHCreateItemFromParsingName(PCWSTR path, IBindCtx* context, REFIID iid, void** item);
