#include "platform/process.hpp"

#include "platform/files.hpp"

#include <csignal>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vt::platform {

std::string programPath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string programFileName() {
    std::string path = programPath();
    if (path.empty()) return "veltrino";
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    // An argument is handed on whole or not at all: the system would end it at a NUL.
    for (const std::string& arg : argv)
        if (holdsNul(arg)) return false;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets standard input from /dev/null and keeps only descriptors 0 to 2: neither it nor what
    // it starts (a file manager lives on) may hold our sockets or files, and Asio opens sockets without
    // close-on-exec.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

// An absolute path starts with "/": xdg-open takes it for a file, never an option or an address.
bool openFolder(const std::string& path) {
    if (!folderOpenFault(path).empty()) return false;
    return spawnDetached({"xdg-open", path});
}

bool showFileInFolder(const std::string&, const std::string& folder) {
    return openFolder(folder); // checked there
}

Module Module::load(const std::string& path) {
    Module m;
    m.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.handle_) {
        const char* why = ::dlerror();
        m.error_ = why ? why : "cannot load " + path;
    }
    return m;
}

void* Module::symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

void ignoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

void ignoreFileSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
}

void blockForever() {
    for (;;)
        ::pause();
}

} // namespace vt::platform
