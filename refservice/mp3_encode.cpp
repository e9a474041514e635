#include "refservice/mp3_encode.hpp"

#include <algorithm>
#include <lame/lame.h>
#include <memory>
#include <stdexcept>

namespace vt::refservice {

namespace {
struct LameClose {
    void operator()(lame_global_flags* flags) const { lame_close(flags); }
};
} // namespace

std::string encodeMP3(const std::vector<std::int16_t>& samples, int sampleRate, int kbps) {
    std::unique_ptr<lame_global_flags, LameClose> lame(lame_init());
    if (!lame) throw std::runtime_error("mp3 encoder: out of memory");
    lame_set_in_samplerate(lame.get(), sampleRate);
    lame_set_out_samplerate(lame.get(), sampleRate);
    lame_set_num_channels(lame.get(), 1);
    lame_set_mode(lame.get(), MONO);
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_brate(lame.get(), kbps);
    lame_set_quality(lame.get(), 7);
    // No Xing/Info frame: it is only filled in when the encoder may seek back in a file, and a CBR
    // stream seeks by its byte rate anyway.
    lame_set_bWriteVbrTag(lame.get(), 0);
    if (lame_init_params(lame.get()) < 0) throw std::runtime_error("mp3 encoder: bad parameters");

    std::string out;
    constexpr int chunk = 8192;
    // The encoder's own bound for one call's output: 1.25 x samples + 7200.
    std::vector<unsigned char> buf(chunk * 5 / 4 + 7200);
    for (std::size_t pos = 0; pos < samples.size(); pos += chunk) {
        int n = static_cast<int>(std::min<std::size_t>(chunk, samples.size() - pos));
        // Mono: the left channel is the only one read.
        int written = lame_encode_buffer(lame.get(), samples.data() + pos, nullptr, n, buf.data(),
                                         static_cast<int>(buf.size()));
        if (written < 0) throw std::runtime_error("mp3 encoder failed");
        out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(written));
    }
    int written = lame_encode_flush(lame.get(), buf.data(), static_cast<int>(buf.size()));
    if (written < 0) throw std::runtime_error("mp3 encoder failed");
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(written));
    return out;
}

} // namespace vt::refservice
