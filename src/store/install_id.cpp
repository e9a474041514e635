#include "store/install_id.hpp"

#include "appdata/log.hpp"
#include "platform/files.hpp"
#include "store/data_file.hpp"
#include "text/text.hpp"

namespace vt::store {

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

std::string InstallIdentity::installID() const {
    if (std::optional<std::string> stored = platform::readWholeFile(file_)) {
        std::string_view id = text::trimUnicodeSpace(*stored);
        if (id.size() == 36) return std::string(id);
    }
    std::array<std::uint8_t, 16> bytes{};
    if (!random_(bytes.data(), bytes.size())) return fixedInstallID;
    std::string id = uuidFromBytes(bytes);
    // Durable before it is sent: a power cut must not give the next start another identity.
    if (platform::Result<void> written = writeDataFile(file_, id); !written)
        appdata::logf("could not persist install id: {}", written.error());
    return id;
}

} // namespace vt::store
