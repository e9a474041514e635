// powercut_fs BACKING MOUNTPOINT: a test-only file system that loses, at a power cut, everything that was
// not synced, as a disk whose cache is lost does.
//
// The mount shows the backing folder's files. Every change (a write, a create, a rename, an unlink, a new
// folder) lives only in this process's memory, in the current state. The durable state is what a sync
// made durable: a file's fsync makes its data durable, a folder's fsync makes its names durable (which
// name leads to which file, as the folder stands now). Only the durable state is written to the backing
// folder, during the fsync that made it so, before the fsync returns.
//
// SIGUSR1 is the power cut: from then on every operation fails with EIO, and "power cut" is printed. The
// backing folder then holds exactly the durable state, and a new mount over it starts from there.
// "mounted" is printed once the mount answers.
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using NodeId = std::uint64_t;

struct Node {
    bool folder = false;
    mode_t mode = 0644;
    timespec modified{};
    // A file's bytes: as they stand, and as the last fsync left them.
    std::string data;
    std::string durableData;
    std::uint64_t durableVersion = 0;
    // A folder's names: as they stand, and as its last fsync left them.
    std::map<std::string, NodeId> names;
    std::map<std::string, NodeId> durableNames;
};

// The name of the file the backing copy of a file is written to before it is renamed into place, so a
// backing file is never seen half written.
constexpr const char* renderTemp = ".powercut-render";

struct State {
    std::mutex lock;
    std::string backing;
    std::map<NodeId, std::unique_ptr<Node>> nodes;
    NodeId next = 2;
    bool cut = false;
    // Backing path -> the file and durable version written there.
    std::map<std::string, std::pair<NodeId, std::uint64_t>> written;
};

State state;
constexpr NodeId rootId = 1;

timespec now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

Node& node(NodeId id) {
    return *state.nodes.at(id);
}

NodeId newNode(bool folder, mode_t mode) {
    auto n = std::make_unique<Node>();
    n->folder = folder;
    n->mode = mode & 07777;
    n->modified = now();
    NodeId id = state.next++;
    state.nodes[id] = std::move(n);
    return id;
}

std::string readFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Reads the backing folder into a folder node whose state is durable as it is found.
void load(const fs::path& path, NodeId folder) {
    for (const auto& entry : fs::directory_iterator(path)) {
        const std::string name = entry.path().filename().string();
        if (folder == rootId && name == renderTemp) continue;
        const bool isFolder = entry.is_directory();
        NodeId id = newNode(isFolder, isFolder ? 0755 : 0644);
        Node& n = node(id);
        if (isFolder) {
            load(entry.path(), id);
        } else {
            n.data = n.durableData = readFileBytes(entry.path());
            n.durableVersion = 1;
            state.written[entry.path().string()] = {id, 1};
        }
        node(folder).names[name] = id;
        node(folder).durableNames[name] = id;
    }
}

// Makes the backing folder show the durable state below `folder`: new and changed names first, then
// names that are gone, so a file being replaced is never missing from the backing folder.
void render(NodeId folder, const fs::path& path) {
    const Node& dir = node(folder);
    for (const auto& [name, id] : dir.durableNames) {
        const Node& n = node(id);
        const fs::path target = path / name;
        if (n.folder) {
            if (!fs::is_directory(target)) {
                fs::remove_all(target);
                fs::create_directory(target);
            }
            render(id, target);
            continue;
        }
        auto& was = state.written[target.string()];
        if (was == std::make_pair(id, n.durableVersion) && fs::is_regular_file(target)) continue;
        const fs::path temp = fs::path(state.backing) / renderTemp;
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(n.durableData.data(), static_cast<std::streamsize>(n.durableData.size()));
        }
        fs::remove_all(target); // a folder there before
        fs::rename(temp, target);
        was = {id, n.durableVersion};
    }
    std::vector<fs::path> gone;
    for (const auto& entry : fs::directory_iterator(path)) {
        const std::string name = entry.path().filename().string();
        if (folder == rootId && name == renderTemp) continue;
        if (!dir.durableNames.count(name)) gone.push_back(entry.path());
    }
    for (const fs::path& p : gone) {
        fs::remove_all(p);
        const std::string prefix = p.string();
        for (auto it = state.written.lower_bound(prefix);
             it != state.written.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
            it = state.written.erase(it);
    }
}

void renderAll() {
    render(rootId, state.backing);
    ::sync(); // the backing folder's own disk: a cut after this keeps it through a real crash too
}

// The node a path names in the current state, or 0.
NodeId lookup(const char* path) {
    NodeId id = rootId;
    std::string_view rest = path;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == '/')
            rest.remove_prefix(1);
        if (rest.empty()) break;
        const std::size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        const Node& n = node(id);
        if (!n.folder) return 0;
        auto it = n.names.find(name);
        if (it == n.names.end()) return 0;
        id = it->second;
    }
    return id;
}

// The folder a path is in and the path's last name; the folder is 0 when it is not there.
std::pair<NodeId, std::string> parentOf(const char* path) {
    std::string p = path;
    const std::size_t slash = p.rfind('/');
    const std::string name = p.substr(slash + 1);
    const std::string folder = slash == 0 ? "/" : p.substr(0, slash);
    NodeId id = lookup(folder.c_str());
    if (id != 0 && !node(id).folder) id = 0;
    return {id, name};
}

// The node of an open file: its handle when there is one (the name may be gone), else its path.
NodeId target(const char* path, const fuse_file_info* fi) {
    if (fi && fi->fh) return fi->fh;
    return path ? lookup(path) : 0;
}

#define GUARD                                                                                                \
    std::lock_guard hold(state.lock);                                                                        \
    if (state.cut) return -EIO

void* pcInit(fuse_conn_info*, fuse_config* cfg) {
    // Nothing cached in the kernel: every look-up and attribute comes from the state here.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->hard_remove = 1;
    cfg->nullpath_ok = 1;
    std::printf("mounted\n");
    std::fflush(stdout);
    return nullptr;
}

int pcGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
    GUARD;
    NodeId id = target(path, fi);
    if (id == 0) return -ENOENT;
    const Node& n = node(id);
    std::memset(st, 0, sizeof *st);
    st->st_ino = id;
    st->st_mode = (n.folder ? S_IFDIR : S_IFREG) | n.mode;
    st->st_nlink = n.folder ? 2 : 1;
    st->st_size = static_cast<off_t>(n.data.size());
    st->st_blocks = static_cast<blkcnt_t>((n.data.size() + 511) / 512);
    st->st_mtim = st->st_ctim = st->st_atim = n.modified;
    st->st_uid = getuid();
    st->st_gid = getgid();
    return 0;
}

int pcReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
              fuse_readdir_flags) {
    GUARD;
    NodeId id = target(path, fi);
    if (id == 0) return -ENOENT;
    if (!node(id).folder) return -ENOTDIR;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (const auto& [name, child] : node(id).names)
        fill(buf, name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int makeNode(const char* path, mode_t mode, bool folder, NodeId* made) {
    auto [parent, name] = parentOf(path);
    if (parent == 0) return -ENOENT;
    if (node(parent).names.count(name)) return -EEXIST;
    NodeId id = newNode(folder, mode);
    node(parent).names[name] = id;
    node(parent).modified = now();
    if (made) *made = id;
    return 0;
}

int pcMkdir(const char* path, mode_t mode) {
    GUARD;
    return makeNode(path, mode, true, nullptr);
}

int pcCreate(const char* path, mode_t mode, fuse_file_info* fi) {
    GUARD;
    if (NodeId id = lookup(path); id != 0) {
        if (fi->flags & O_EXCL) return -EEXIST;
        if (node(id).folder) return -EISDIR;
        if (fi->flags & O_TRUNC) node(id).data.clear();
        fi->fh = id;
        return 0;
    }
    NodeId id = 0;
    if (int rc = makeNode(path, mode, false, &id); rc != 0) return rc;
    fi->fh = id;
    return 0;
}

int pcOpen(const char* path, fuse_file_info* fi) {
    GUARD;
    NodeId id = lookup(path);
    if (id == 0) return -ENOENT;
    if (node(id).folder) return -EISDIR;
    if (fi->flags & O_TRUNC) {
        node(id).data.clear();
        node(id).modified = now();
    }
    fi->fh = id;
    return 0;
}

int pcOpendir(const char* path, fuse_file_info* fi) {
    GUARD;
    NodeId id = lookup(path);
    if (id == 0) return -ENOENT;
    if (!node(id).folder) return -ENOTDIR;
    fi->fh = id;
    return 0;
}

int pcRead(const char* path, char* out, size_t size, off_t offset, fuse_file_info* fi) {
    GUARD;
    NodeId id = target(path, fi);
    if (id == 0) return -ENOENT;
    const std::string& data = node(id).data;
    if (static_cast<std::size_t>(offset) >= data.size()) return 0;
    const std::size_t n = std::min(size, data.size() - static_cast<std::size_t>(offset));
    std::memcpy(out, data.data() + offset, n);
    return static_cast<int>(n);
}

int pcWrite(const char* path, const char* in, size_t size, off_t offset, fuse_file_info* fi) {
    GUARD;
    NodeId id = target(path, fi);
    if (id == 0) return -ENOENT;
    std::string& data = node(id).data;
    std::size_t at = (fi && (fi->flags & O_APPEND)) ? data.size() : static_cast<std::size_t>(offset);
    if (data.size() < at + size) data.resize(at + size);
    std::memcpy(data.data() + at, in, size);
    node(id).modified = now();
    return static_cast<int>(size);
}

int pcTruncate(const char* path, off_t size, fuse_file_info* fi) {
    GUARD;
    NodeId id = target(path, fi);
    if (id == 0) return -ENOENT;
    if (node(id).folder) return -EISDIR;
    node(id).data.resize(static_cast<std::size_t>(size));
    node(id).modified = now();
    return 0;
}

int removeName(const char* path, bool folder) {
    auto [parent, name] = parentOf(path);
    if (parent == 0) return -ENOENT;
    auto& names = node(parent).names;
    auto it = names.find(name);
    if (it == names.end()) return -ENOENT;
    const Node& n = node(it->second);
    if (folder && !n.folder) return -ENOTDIR;
    if (!folder && n.folder) return -EISDIR;
    if (folder && !n.names.empty()) return -ENOTEMPTY;
    names.erase(it);
    node(parent).modified = now();
    return 0;
}

int pcUnlink(const char* path) {
    GUARD;
    return removeName(path, false);
}

int pcRmdir(const char* path) {
    GUARD;
    return removeName(path, true);
}

int pcRename(const char* from, const char* to, unsigned int flags) {
    GUARD;
    if (flags != 0) return -EINVAL;
    auto [fromParent, fromName] = parentOf(from);
    auto [toParent, toName] = parentOf(to);
    if (fromParent == 0 || toParent == 0) return -ENOENT;
    auto it = node(fromParent).names.find(fromName);
    if (it == node(fromParent).names.end()) return -ENOENT;
    const NodeId moving = it->second;
    if (auto there = node(toParent).names.find(toName); there != node(toParent).names.end()) {
        if (there->second == moving) return 0;
        const Node& old = node(there->second);
        if (old.folder != node(moving).folder) return old.folder ? -EISDIR : -ENOTDIR;
        if (old.folder && !old.names.empty()) return -ENOTEMPTY;
    }
    node(fromParent).names.erase(it);
    node(toParent).names[toName] = moving;
    node(fromParent).modified = node(toParent).modified = now();
    return 0;
}

int pcFsync(const char* path, int, fuse_file_info* fi) {
    GUARD;
    NodeId id = target(path, fi);
    if (id == 0) return -ENOENT;
    Node& n = node(id);
    n.durableData = n.data;
    ++n.durableVersion;
    renderAll();
    return 0;
}

int pcFsyncdir(const char* path, int, fuse_file_info* fi) {
    GUARD;
    NodeId id = target(path, fi);
    if (id == 0) return -ENOENT;
    node(id).durableNames = node(id).names;
    renderAll();
    return 0;
}

int pcUtimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    GUARD;
    NodeId id = target(path, fi);
    if (id == 0) return -ENOENT;
    node(id).modified = tv[1].tv_nsec == UTIME_NOW ? now() : tv[1];
    return 0;
}

int pcChmod(const char* path, mode_t mode, fuse_file_info* fi) {
    GUARD;
    NodeId id = target(path, fi);
    if (id == 0) return -ENOENT;
    node(id).mode = mode & 07777;
    return 0;
}

int pcStatfs(const char*, struct statvfs* st) {
    GUARD;
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = st->f_bfree = st->f_bavail = 1u << 20;
    st->f_files = st->f_ffree = 1u << 20;
    st->f_namemax = 255;
    return 0;
}

// Waits for SIGUSR1, blocked in every thread, and cuts the power.
void cutOnSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    {
        std::lock_guard hold(state.lock);
        state.cut = true;
    }
    std::printf("power cut\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: powercut_fs BACKING MOUNTPOINT\n");
        return 2;
    }
    state.backing = fs::absolute(argv[1]).string();
    state.nodes[rootId] = std::make_unique<Node>();
    node(rootId).folder = true;
    node(rootId).mode = 0755;
    node(rootId).modified = now();
    try {
        fs::remove(fs::path(state.backing) / renderTemp);
        load(state.backing, rootId);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "powercut_fs: %s\n", ex.what());
        return 1;
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(cutOnSignal).detach();

    fuse_operations ops{};
    ops.init = pcInit;
    ops.getattr = pcGetattr;
    ops.readdir = pcReaddir;
    ops.mkdir = pcMkdir;
    ops.create = pcCreate;
    ops.open = pcOpen;
    ops.opendir = pcOpendir;
    ops.read = pcRead;
    ops.write = pcWrite;
    ops.truncate = pcTruncate;
    ops.unlink = pcUnlink;
    ops.rmdir = pcRmdir;
    ops.rename = pcRename;
    ops.fsync = pcFsync;
    ops.fsyncdir = pcFsyncdir;
    ops.utimens = pcUtimens;
    ops.chmod = pcChmod;
    ops.statfs = pcStatfs;

    std::string mountpoint = argv[2];
    std::vector<std::string> args = {argv[0], "-f", mountpoint, "-o", "fsname=powercut,subtype=powercut"};
    std::vector<char*> cargs;
    for (auto& a : args)
        cargs.push_back(a.data());
    return fuse_main(static_cast<int>(cargs.size()), cargs.data(), &ops, nullptr);
}
