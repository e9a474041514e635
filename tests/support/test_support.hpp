#pragma once
// Helpers shared by the C++ suites: scratch folders that the test owns and hands to what it builds, so no
// test touches the real home folder.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vt::test {

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // A path inside, joined with the platform's separator.
    std::string file(const std::string& name) const;

  private:
    std::string path_;
};

// Sets (or with nullopt removes) an environment variable of this process.
void setEnv(const char* name, const std::optional<std::string>& value);
std::optional<std::string> getEnv(const char* name);

// A home, a configuration and a temporary folder, made in a fresh TempDir, as a test hands them to what
// it builds. The program's data folder would be config()/Veltrino, its default save folder
// home()/Music/Veltrino.
class TestFolders {
  public:
    TestFolders();
    const TempDir& dir() const { return dir_; }
    std::string home() const { return dir_.file("home"); }
    std::string config() const { return dir_.file("config"); }
    std::string tmp() const { return dir_.file("tmp"); }
    std::string dataFolder() const;  // made at the first ask
    std::string musicFolder() const; // left for the program to make

  private:
    TempDir dir_;
};

// Sets an environment variable (removes it, given no value) for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The whole C locale set to German (day and month names "Mo", "Dez") for the life of the object, as GTK
// sets it from LANG=de_DE.UTF-8 (`make deps` generates that locale) and as a German Windows starts a
// program that asks for the user's locale ("German_Germany.1252"). active() is false when it is missing.
class GermanLocale {
  public:
    GermanLocale();
    ~GermanLocale();
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;
    bool active() const { return active_; }

  private:
    std::string old_;
    bool active_ = false;
};

// The Windows build is running under Wine (always false on Linux): for the few places where Wine's
// system libraries are known to differ from Windows'.
bool underWine();

// The names (in lower case) of the header fields a request arrived with, less the one WinHTTP adds of its
// own on Windows as under Wine: "Connection: Keep-Alive", which no option removes. Any other Connection
// value still shows, so checks of exactly what the client sent stay exact.
std::set<std::string> requestFieldNames(const std::vector<std::pair<std::string, std::string>>& fields);

// The product's "os/arch" text this build must give.
#ifdef _WIN32
inline constexpr const char* platformText = "windows/amd64";
#else
inline constexpr const char* platformText = "linux/amd64";
#endif

// Errors the suites provoke on purpose, as the system reports them.
enum class SystemError {
    missingFolder, // a path through a folder that is not there
    notAFolder,    // a path through a plain file
    isAFolder,     // a folder where a file is to be written
    nameTaken,     // something already has the name of a file to be created new
};
// The system's text for it, as vt::platform::errorText gives it ("no such file or directory" on Linux).
std::string systemErrorText(SystemError which);

// A UTF-8 path as std::filesystem and the file streams take it (on Windows a narrow one would be read in
// the ANSI code page).
std::filesystem::path fromUtf8(const std::string& path);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

} // namespace vt::test

namespace vt::test {

// A plain TCP client on 127.0.0.1 for talking raw HTTP to a server under test.
class RawClient {
  public:
    explicit RawClient(int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    // Writes it all; false when the peer is gone or has not taken it all within the time given.
    bool send(const std::string& bytes, int timeoutMs = 20000);
    // What arrives within the time given (stops early once the peer closes).
    std::string receive(int timeoutMs);
    // Reads until the text has arrived (false when the peer closes or the time is up first); what was
    // read is kept for the next receive.
    bool receiveUntil(const std::string& text, int timeoutMs);
    // Reads one whole HTTP reply (head plus Content-Length or chunked body), or what came before timeout.
    std::string receiveReply(int timeoutMs = 5000);
    bool closedByPeer(int timeoutMs);
    void close();

  private:
    // Appends what arrives before the deadline; false once nothing more will (time-out, close, error).
    bool readSome(std::string& out, std::chrono::steady_clock::time_point deadline);

    struct Socket;
    std::unique_ptr<Socket> socket_;
    std::string pending_;
};

} // namespace vt::test

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vt::test {

// A one-shot signal between a test and a handler of its fake upstream.
class Gate {
  public:
    void open() {
        std::lock_guard hold(m_);
        open_ = true;
        cv_.notify_all();
    }
    // False when the gate stayed shut for the whole wait (a safety bound, not a measurement).
    bool wait() {
        std::unique_lock hold(m_);
        return cv_.wait_for(hold, std::chrono::seconds(20), [&] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

} // namespace vt::test
