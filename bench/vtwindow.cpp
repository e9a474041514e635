// vtwindow: times a windowed program's start as a user sees it, on the X display named by DISPLAY.
//
//   vtwindow [--strip H] [--right R] [--quiet-ms Q] [--rest-ms S] [--timeout-ms T] [--shot FILE]
//            -- PROGRAM ARG...
//
// Starts the program and, from just before exec, watches the screen: "mapped" is when a top-level
// window of the program (or of a process it started) is listed by the window manager and viewable. From
// then on the top H rows of that window are grabbed every few milliseconds, and every change is kept with
// its time. Once they show a drawn page and have not changed for Q ms, the grab is written to FILE as a PPM
// image and "rest" is printed; a line "more" on standard input says it is not yet the state waited for
// (watching goes on), anything else that it is: this grab is the window at rest. "painted" is the
// first grab whose rows match it everywhere but the right R columns (where a page keeps its status line),
// "settled" the first that matches it whole. S ms after settling, the proportional set size of the
// program and every process under it is summed; then the program is ended (SIGTERM, then SIGKILL for any
// of its processes still there after 5 s), and one line is printed:
//   {"mapped_ms":..,"painted_ms":..,"settled_ms":..,"pss_bytes":..,"processes":[[NAME,PSS_BYTES],...]}
// Times are from just before exec. Nothing here touches the network.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "vtwindow: %s\n", message.c_str());
    std::exit(1);
}

struct Options {
    int strip = 140;
    int right = 320;
    int quietMs = 2000;
    int restMs = 3000;
    int timeoutMs = 60000;
    std::string shot;
    std::vector<std::string> command;
};

double msSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// The process and every process under it, from the kernel's lists of children.
std::set<pid_t> processTree(pid_t root) {
    std::set<pid_t> seen;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        if (!seen.insert(pid).second) continue;
        // Every thread keeps its own list of the children it started.
        std::string taskDir = "/proc/" + std::to_string(pid) + "/task/";
        DIR* dir = ::opendir(taskDir.c_str());
        if (!dir) continue;
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream children(taskDir + entry->d_name + "/children");
            pid_t child;
            while (children >> child)
                todo.push_back(child);
        }
        ::closedir(dir);
    }
    return seen;
}

long long pssBytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) return std::atoll(line.c_str() + 4) * 1024;
    }
    return 0;
}

int ignoreXErrors(Display*, XErrorEvent*) {
    return 0; // a window may go away between listing and grabbing it
}

long cardinalProperty(Display* d, Window w, Atom name) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(d, w, name, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && format == 32)
        value = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return value;
}

// The largest viewable window the window manager lists for one of `pids`.
Window findWindow(Display* d, const std::set<pid_t>& pids) {
    static const Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
    static const Atom wmPid = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window best = 0;
    long bestArea = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), clientList, 0, 1024, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) != Success)
        return 0;
    auto* windows = reinterpret_cast<Window*>(data);
    for (unsigned long i = 0; i < count; ++i) {
        long pid = cardinalProperty(d, windows[i], wmPid);
        if (pid <= 0 || !pids.count(static_cast<pid_t>(pid))) continue;
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, windows[i], &a) || a.map_state != IsViewable) continue;
        long area = static_cast<long>(a.width) * a.height;
        if (area > bestArea) {
            best = windows[i];
            bestArea = area;
        }
    }
    if (data) XFree(data);
    return best;
}

struct Grab {
    double ms = 0;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB
};

bool grab(Display* d, Window w, int rows, Grab& out) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
    int height = std::min(rows, a.height);
    XImage* image = XGetImage(d, w, 0, 0, a.width, height, AllPlanes, ZPixmap);
    if (!image) return false;
    out.width = a.width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(a.width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < a.width; ++x)
            out.pixels[static_cast<std::size_t>(y) * a.width + x] = XGetPixel(image, x, y) & 0xffffff;
    XDestroyImage(image);
    return true;
}

// A drawn page shows many shades (text is anti-aliased); an empty window one or two.
constexpr std::size_t minColours = 16;

std::size_t colours(const Grab& g) {
    std::set<std::uint32_t> seen;
    for (std::uint32_t p : g.pixels) {
        seen.insert(p);
        if (seen.size() >= minColours) break;
    }
    return seen.size();
}

// Whether two grabs hold the same pixels in the columns before `width - skipRight`.
bool sameLeft(const Grab& a, const Grab& b, int skipRight) {
    if (a.width != b.width || a.height != b.height) return false;
    int columns = std::max(0, a.width - skipRight);
    for (int y = 0; y < a.height; ++y) {
        const auto* ra = &a.pixels[static_cast<std::size_t>(y) * a.width];
        const auto* rb = &b.pixels[static_cast<std::size_t>(y) * b.width];
        if (!std::equal(ra, ra + columns, rb)) return false;
    }
    return true;
}

std::string changeTimes(const std::vector<Grab>& changes) {
    std::string out;
    for (const Grab& g : changes)
        out += (out.empty() ? "" : " ") + std::to_string(static_cast<long>(g.ms));
    return out;
}

void writePpm(const std::string& file, const Grab& g) {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << g.width << " " << g.height << "\n255\n";
    for (std::uint32_t p : g.pixels) {
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        out.write(rgb, 3);
    }
}

void endProgram(pid_t child) {
    std::set<pid_t> tree = processTree(child);
    ::kill(child, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What it started and did not end with it.
    for (pid_t pid : tree) {
        if (pid == child) continue;
        while (Clock::now() < deadline && ::kill(pid, 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid, SIGKILL);
    }
}

Options parse(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) die("missing value after " + a);
        std::string v = argv[++i];
        if (a == "--strip")
            o.strip = std::atoi(v.c_str());
        else if (a == "--right")
            o.right = std::atoi(v.c_str());
        else if (a == "--quiet-ms")
            o.quietMs = std::atoi(v.c_str());
        else if (a == "--rest-ms")
            o.restMs = std::atoi(v.c_str());
        else if (a == "--timeout-ms")
            o.timeoutMs = std::atoi(v.c_str());
        else if (a == "--shot")
            o.shot = v;
        else
            die("unknown option " + a);
    }
    for (; i < argc; ++i)
        o.command.push_back(argv[i]);
    if (o.command.empty()) die("usage: vtwindow [options] -- PROGRAM ARG...");
    return o;
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    Display* d = XOpenDisplay(nullptr);
    if (!d) die("cannot open the display");
    XSetErrorHandler(ignoreXErrors);
    std::vector<char*> args;
    for (auto& a : o.command)
        args.push_back(a.data());
    args.push_back(nullptr);

    auto begin = Clock::now();
    pid_t child = ::fork();
    if (child < 0) die("fork failed");
    if (child == 0) {
        ::close(ConnectionNumber(d));
        // The program goes with the tool, however the tool ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Standard input and output are the tool's conversation with its caller.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }

    auto fail = [&](const std::string& why) {
        endProgram(child);
        die(why);
    };
    auto timedOut = [&] { return msSince(begin) > o.timeoutMs; };
    auto exited = [&] {
        int status;
        return ::waitpid(child, &status, WNOHANG) == child;
    };

    Window window = 0;
    double mappedMs = 0;
    int polls = 0;
    while (!window) {
        if (timedOut()) fail("no window of the program was shown");
        if (exited()) die("the program ended before showing a window");
        // The program's own process first (cheap); the processes under it now and then.
        std::set<pid_t> pids = (polls++ % 10 == 9) ? processTree(child) : std::set<pid_t>{child};
        window = findWindow(d, pids);
        if (window)
            mappedMs = msSince(begin);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::vector<Grab> changes; // every grab that differed from the one before
    double lastChange = msSince(begin);
    for (;;) {
        if (timedOut() && !changes.empty() && !o.shot.empty()) writePpm(o.shot + ".last", changes.back());
        if (timedOut())
            fail("the window never came to rest: " + std::to_string(changes.size()) +
                 " changes, the last at " + std::to_string(lastChange) + " ms (" + changeTimes(changes) +
                 "), " + std::to_string(changes.empty() ? 0 : colours(changes.back())) + " colours");
        Grab g;
        g.ms = msSince(begin);
        if (!grab(d, window, o.strip, g)) fail("the window went away");
        if (changes.empty() || g.pixels != changes.back().pixels || g.width != changes.back().width) {
            changes.push_back(std::move(g));
            lastChange = changes.back().ms;
        } else if (g.ms - lastChange >= o.quietMs && colours(changes.back()) >= minColours) {
            // At rest for now: whoever reads the shot says whether this is the state waited for.
            if (!o.shot.empty()) writePpm(o.shot, changes.back());
            std::printf("rest\n");
            std::fflush(stdout);
            std::string answer;
            for (int c; (c = std::getchar()) != EOF && c != '\n';)
                answer += static_cast<char>(c);
            if (answer != "more") break;
            lastChange = msSince(begin);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Grab& rest = changes.back();
    double paintedMs = -1, settledMs = rest.ms;
    for (const Grab& g : changes) {
        if (sameLeft(g, rest, o.right)) {
            paintedMs = g.ms;
            break;
        }
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, o.restMs - o.quietMs)));
    long long pss = 0;
    std::string each;
    std::set<pid_t> tree = processTree(child);
    for (pid_t pid : tree) {
        long long one = pssBytes(pid);
        pss += one;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        each += (each.empty() ? "" : ",") + std::string("[\"") + name + "\"," + std::to_string(one) + "]";
    }
    endProgram(child);
    XCloseDisplay(d);
    std::printf("{\"mapped_ms\":%.1f,\"painted_ms\":%.1f,\"settled_ms\":%.1f,\"pss_bytes\":%lld,"
                "\"processes\":[%s]}\n",
                mappedMs, paintedMs, settledMs, pss, each.c_str());
    return 0;
}
