/*
 * Makes each track's MP3 on first demand and reuses it afterwards. ensure() looks on disk and
 * falls back to render(), which synthesises, encodes and writes through a part file.
 */
#include "refservice/audio_store.hpp"

#include "platform/files.hpp"
#include "refservice/file_write.hpp"
#include "refservice/mp3_encode.hpp"
#include "refservice/synth.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace vt::refservice {

AudioStore::AudioStore(std::string dir) : dir_(std::move(dir)) {
    makeFolder(dir_);
}

std::string AudioStore::pathFor(std::int64_t id) const {
    return fmt::format("{}/{}.mp3", dir_, id);
}

std::string AudioStore::ensure(const Track& track) {
    std::string path = pathFor(track.id);
    auto info = platform::fileInfo(path);
    // An empty file counts as missing and is made again.
    if (info && info->regular && info->size > 0) return path;
    render(track);
    return path;
}

void AudioStore::render(const Track& track) {
    std::string mp3 = encodeMP3(synthesise(description(track), track.genre, track.seconds, kSampleRate),
                                kSampleRate, kBitRateKbps);
    std::string path = pathFor(track.id);
    // Process id and counter give simultaneous renders separate part files, such as
    // 7.mp3.part812-0 and 7.mp3.part812-1.
    std::string part = fmt::format("{}.part{}-{}", path, ::getpid(), counter_.fetch_add(1));
    writeInPlace(path, part, mp3);
}

} // namespace vt::refservice
