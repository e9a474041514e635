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
    // The Info frame tells players the stream's length and the encoder's delay and padding, so they
    // neither guess the duration from the size nor play the padding. The encoder emits a placeholder
    // first and gives the filled-in frame once the stream is complete.
    lame_set_bWriteVbrTag(lame.get(), 1);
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

    // No ID3 tag is written, so the placeholder is the stream's first frame.
    std::size_t tagSize = lame_get_lametag_frame(lame.get(), buf.data(), buf.size());
    if (tagSize == 0 || tagSize > buf.size() || tagSize > out.size())
        throw std::runtime_error("mp3 encoder: no Info frame");
    out.replace(0, tagSize, reinterpret_cast<const char*>(buf.data()), tagSize);
    return out;
}

} // namespace vt::refservice
