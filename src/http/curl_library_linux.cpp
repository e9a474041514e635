#include "http/curl_library_linux.hpp"

#include "platform/process.hpp"

namespace vt::http {

namespace {

// The soname of the library's ABI (libcurl4 on Debian; the same soname for its OpenSSL and GnuTLS
// builds).
constexpr const char* curlSoname = "libcurl.so.4";

template <typename Fn> bool bind(const platform::Module& module, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(module.symbol(name));
    return fn != nullptr;
}

CurlLibrary load() {
    CurlLibrary lib;
    // Kept for the life of the process: curl's handles outlive every caller.
    static platform::Module module = platform::Module::load(curlSoname);
    if (!module.isLoaded()) {
        lib.error = "cannot load " + std::string(curlSoname) + ": " + module.error();
        return lib;
    }
    decltype(&::curl_global_init) globalInit = nullptr;
    const bool all =
        bind(module, "curl_global_init", globalInit) && bind(module, "curl_easy_init", lib.easyInit) &&
        bind(module, "curl_easy_cleanup", lib.easyCleanup) &&
        bind(module, "curl_easy_reset", lib.easyReset) && bind(module, "curl_easy_setopt", lib.easySetopt) &&
        bind(module, "curl_easy_getinfo", lib.easyGetinfo) &&
        bind(module, "curl_easy_perform", lib.easyPerform) &&
        bind(module, "curl_easy_strerror", lib.easyStrerror) &&
        bind(module, "curl_share_init", lib.shareInit) &&
        bind(module, "curl_share_setopt", lib.shareSetopt) &&
        bind(module, "curl_share_cleanup", lib.shareCleanup) &&
        bind(module, "curl_multi_init", lib.multiInit) &&
        bind(module, "curl_multi_add_handle", lib.multiAddHandle) &&
        bind(module, "curl_multi_remove_handle", lib.multiRemoveHandle) &&
        bind(module, "curl_multi_perform", lib.multiPerform) &&
        bind(module, "curl_multi_poll", lib.multiPoll) &&
        bind(module, "curl_multi_info_read", lib.multiInfoRead) &&
        bind(module, "curl_multi_cleanup", lib.multiCleanup) &&
        bind(module, "curl_slist_append", lib.slistAppend) &&
        bind(module, "curl_slist_free_all", lib.slistFreeAll);
    if (!all) {
        lib = CurlLibrary{};
        lib.error = std::string(curlSoname) + " lacks a function the client uses";
        return lib;
    }
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        lib = CurlLibrary{};
        lib.error = "libcurl could not initialise";
        return lib;
    }
    // A peer that closes mid-write must give an error, not end the process.
    platform::ignoreBrokenPipe();
    return lib;
}

} // namespace

const CurlLibrary& curlLibrary() {
    static const CurlLibrary lib = load();
    return lib;
}

} // namespace vt::http
