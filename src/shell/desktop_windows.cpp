// The window's desktop on Windows. The chooser is the shell's open dialog with folders picked
// (FOS_PICKFOLDERS), file-system folders only, owned by our window, so it is modal to it; Show runs its
// own message loop, in which the window goes on handling messages, a second ask among them.
#include "shell/desktop_windows.hpp"

#include "shell/folder_dialog_interfaces_windows.hpp"

#include "platform/process.hpp"
#include "platform/win32_text_windows.hpp"

#include <fmt/format.h>
#include <memory>
#include <utility>

namespace vt::shell {

namespace {

using namespace vt::shelldialog;

std::string hex(HRESULT result) {
    return fmt::format("{:08x}", static_cast<unsigned long>(result));
}

// A COM pointer released with its scope.
template <typename Interface> struct Held {
    Interface* p = nullptr;
    ~Held() {
        if (p) p->Release();
    }
    void** out() { return reinterpret_cast<void**>(&p); }
};

bridge::FolderChoice pickFolder(HWND owner, const std::string& startFolder) {
    Held<IFileOpenDialog> dialog;
    HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_FileOpenDialog,
                                      dialog.out());
    if (FAILED(result) || !dialog.p)
        return {bridge::FolderChoice::Outcome::failed, "",
                "the folder chooser could not be made (" + hex(FAILED(result) ? result : E_POINTER) + ")"};
    DWORD options = 0;
    if (FAILED(dialog.p->GetOptions(&options))) options = 0;
    dialog.p->SetOptions(options | optionPickFolders | optionForceFileSystem | optionPathMustExist |
                         optionNoChangeDir);
    dialog.p->SetTitle(L"Choose the save folder");
    dialog.p->SetOkButtonLabel(L"Choose");
    if (!startFolder.empty()) {
        Held<IShellItem> start;
        if (SUCCEEDED(SHCreateItemFromParsingName(platform::widen(startFolder).c_str(), nullptr,
                                                  IID_ShellItem, start.out())) &&
            start.p)
            dialog.p->SetFolder(start.p);
    }
    result = dialog.p->Show(owner);
    if (result == resultCancelled) return {bridge::FolderChoice::Outcome::cancelled, "", ""};
    if (FAILED(result))
        return {bridge::FolderChoice::Outcome::failed, "", "the folder chooser failed (" + hex(result) + ")"};
    Held<IShellItem> picked;
    result = dialog.p->GetResult(&picked.p);
    LPWSTR path = nullptr;
    if (SUCCEEDED(result) && picked.p) result = picked.p->GetDisplayName(displayNameFileSystemPath, &path);
    if (FAILED(result) || !path) {
        CoTaskMemFree(path);
        return {bridge::FolderChoice::Outcome::failed, "", "the chosen folder is not on this computer"};
    }
    std::string folder = platform::narrow(path);
    CoTaskMemFree(path);
    return {bridge::FolderChoice::Outcome::chosen, std::move(folder), ""};
}

} // namespace

void Win32Desktop::runTask(LPARAM task) {
    std::unique_ptr<std::function<void()>> held(reinterpret_cast<std::function<void()>*>(task));
    if (held && *held) (*held)();
}

// The window's own message queue; a task posted to a window that has gone is dropped with its message.
bool Win32Desktop::post(std::function<void()> task) {
    auto* held = new std::function<void()>(std::move(task));
    if (PostMessageW(window_, taskMessage, 0, reinterpret_cast<LPARAM>(held))) return true;
    delete held;
    return false;
}

void Win32Desktop::showChooser(const std::string& startFolder,
                               std::function<void(bridge::FolderChoice)> done) {
    done(pickFolder(window_, startFolder));
}

void Win32Desktop::showFile(const std::string& file, const std::string& folder) {
    (void)platform::showFileInFolder(file, folder);
}

} // namespace vt::shell
