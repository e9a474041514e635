#include "refservice/audio_store.hpp"

#include "refservice/mp3_encode.hpp"
#include "refservice/synth.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::refservice {

AudioStore::AudioStore(std::string dir) : dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) throw std::runtime_error(fmt::format("cannot create {}: {}", dir_, ec.message()));
}

std::string AudioStore::pathFor(std::int64_t id) const {
    return fmt::format("{}/{}.mp3", dir_, id);
}

std::string AudioStore::ensure(const Track& track) {
    std::string path = pathFor(track.id);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return path;
    render(track);
    return path;
}

void AudioStore::render(const Track& track) {
    std::string mp3 = encodeMP3(synthesise(description(track), track.genre, track.seconds, kSampleRate),
                                kSampleRate, kBitRateKbps);
    std::string path = pathFor(track.id);
    std::string part = fmt::format("{}.part{}-{}", path, ::getpid(), counter_.fetch_add(1));
    {
        std::ofstream f(part, std::ios::binary | std::ios::trunc);
        f.write(mp3.data(), static_cast<std::streamsize>(mp3.size()));
        f.close();
        if (!f) {
            std::remove(part.c_str());
            throw std::runtime_error(fmt::format("cannot write {}", part));
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        int err = errno;
        std::remove(part.c_str());
        throw std::runtime_error(fmt::format("cannot move {} into place: {}", path, std::strerror(err)));
    }
}

} // namespace vt::refservice
