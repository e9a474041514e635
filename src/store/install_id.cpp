#include "store/install_id.hpp"

#include "http/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/random.hpp"
#include "shell/data_dir.hpp"
#include "shell/log.hpp"

#include <atomic>

namespace vt::store {

namespace {

std::atomic<RandomSource> randomOverride{nullptr};

bool randomBytes(void* out, std::size_t size) {
    RandomSource source = randomOverride.load();
    return source ? source(out, size) : platform::cryptoRandom(out, size);
}

} // namespace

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
    if (std::optional<std::string> stored = platform::readWholeFile(path)) {
        std::string_view id = http::trimUnicodeSpace(*stored);
        if (id.size() == 36) return std::string(id);
    }
    std::array<std::uint8_t, 16> bytes{};
    if (!randomBytes(bytes.data(), bytes.size())) return fixedInstallID;
    std::string id = uuidFromBytes(bytes);
    // Durable before it is sent: a power cut must not give the next start another identity.
    std::string error = platform::replaceFile(path, id);
    if (!error.empty()) shell::logf("could not persist install id: {}", error);
    return id;
}

void installIDRandomSourceForTest(RandomSource source) {
    randomOverride.store(source);
}

} // namespace vt::store
