#include "support/inheriting_child.hpp"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vt::test {

#ifdef _WIN32

// ping waits a second between its echoes: a program every Windows has that lives on its own for a while.
// The handles are inherited when the process is made, before CreateProcessW returns.
InheritingChild::InheritingChild() {
    std::wstring command = L"ping.exe -n 60 127.0.0.1";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES; // no standard handles: its echoes go nowhere
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info))
        throw std::runtime_error("cannot start ping.exe: error " + std::to_string(GetLastError()));
    CloseHandle(info.hThread);
    process_ = info.hProcess;
}

InheritingChild::~InheritingChild() {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
}

#else

// A forked copy keeps every descriptor; exec then drops exactly those marked close-on-exec. The pipe
// closes in the child when exec has happened (a byte comes instead when it failed): only then has the
// program got what it inherits.
InheritingChild::InheritingChild() {
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        const char failed = 1;
        [[maybe_unused]] auto told = write(started[1], &failed, 1);
        _exit(127);
    }
    close(started[1]);
    char byte;
    const auto n = read(started[0], &byte, 1);
    close(started[0]);
    if (n != 0) {
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("cannot start /bin/sleep");
    }
}

InheritingChild::~InheritingChild() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

#endif

} // namespace vt::test
