#include "store/install_id.hpp"

#include "platform/folders.hpp"
#include "platform/random.hpp"
#include "shell/data_dir.hpp"
#include "shell/log.hpp"
#include "store/file_io.hpp"

#include <atomic>

namespace vt::store {

namespace {

std::atomic<RandomSource> randomOverride{nullptr};

bool randomBytes(void* out, std::size_t size) {
    RandomSource source = randomOverride.load();
    return source ? source(out, size) : platform::cryptoRandom(out, size);
}

// Length of the white-space character that starts at `i`, or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    std::string_view rest = s.substr(i);
    static constexpr std::string_view multi[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
        "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
        "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (std::string_view m : multi)
        if (rest.substr(0, m.size()) == m) return m.size();
    return 0;
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
    for (std::size_t n = 1; n <= 3 && n <= end; ++n)
        if (spaceAt(s, end - n) == n) return n;
    return 0;
}

} // namespace

std::string_view trimSpace(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        std::size_t n = spaceAt(text.substr(0, end), begin);
        if (n == 0) break;
        begin += n;
    }
    while (end > begin) {
        std::size_t n = spaceBefore(text.substr(0, end), end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::string uuidFromBytes(std::array<std::uint8_t, 16> bytes) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0x0F]);
    }
    return text;
}

std::string installID() {
    std::string path = platform::joinPath(shell::dataDir(), "install.id");
    if (std::optional<std::string> stored = readWholeFile(path)) {
        std::string_view id = trimSpace(*stored);
        if (id.size() == 36) return std::string(id);
    }
    std::array<std::uint8_t, 16> bytes{};
    if (!randomBytes(bytes.data(), bytes.size())) return fixedInstallID;
    std::string id = uuidFromBytes(bytes);
    std::string error = writeWholeFile(path, id, false);
    if (!error.empty()) shell::logf("could not persist install id: {}", error);
    return id;
}

void installIDRandomSourceForTest(RandomSource source) {
    randomOverride.store(source);
}

} // namespace vt::store
