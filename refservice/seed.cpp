#include "refservice/seed.hpp"

#include "refservice/hash.hpp"

#include <algorithm>
#include <iterator>

namespace vt::refservice {

namespace {
struct SeedEntry {
    const char* title;
    const char* genre;
    const char* style;
};

constexpr SeedEntry kSeeds[] = {
    {"Neon Boulevard", "synthwave", "driving 80s synth, gated drums, night drive"},
    {"Chrome Horizon", "synthwave", "retro arpeggios, warm pads, sunset"},
    {"Arcade Hearts", "synthwave", "upbeat outrun, bright lead, nostalgic"},
    {"Midnight Grid", "synthwave", "dark synth bass, slow pulse, city lights"},
    {"Velvet Cassette", "synthwave", "dreamy synthpop, soft saw lead"},
    {"Rainy Window", "lo-fi", "lo-fi hip hop, dusty drums, rain"},
    {"Late Night Notes", "lo-fi", "chill study beat, mellow keys"},
    {"Coffee Steam", "lo-fi", "jazzy lo-fi, vinyl crackle, slow groove"},
    {"Paper Lanterns", "lo-fi", "calm lo-fi, warm bass, evening"},
    {"Soft Static", "lo-fi", "tape-saturated chillhop, lazy swing"},
    {"Tidal Drift", "ambient", "slow ambient pads, ocean, weightless"},
    {"Glass Cathedral", "ambient", "shimmering drones, reverb, sacred"},
    {"Aurora Field", "ambient", "spacious atmospheric textures, cold air"},
    {"Low Orbit", "ambient", "space ambient, deep hum, floating"},
    {"Static Thunder", "rock", "garage rock, loud guitars, fast drums"},
    {"Highway Dust", "rock", "bluesy rock riff, stomping beat"},
    {"Broken Amplifier", "rock", "punk energy, distorted chords"},
    {"Iron Sunrise", "rock", "anthemic arena rock, big chorus"},
    {"Smoke and Brass", "jazz", "smoky jazz club, walking bass, brushes"},
    {"Blue Corner", "jazz", "cool jazz, muted trumpet feel, swing"},
    {"Late Tram", "jazz", "bossa nova shuffle, warm chords"},
    {"Crooked Stairs", "jazz", "bebop lines, quick tempo, playful"},
    {"Pulse Engine", "techno", "hypnotic techno, four on the floor, acid line"},
    {"Concrete Room", "techno", "warehouse techno, dark, relentless"},
    {"Strobe Logic", "techno", "minimal house groove, clicks, deep bass"},
    {"Night Shift", "techno", "driving electro, metallic hats"},
    {"Circuit Bloom", "techno", "melodic techno, rising leads"},
    {"Hollow Pines", "folk", "acoustic folk, fingerpicked guitar, forest"},
    {"River Ferry", "folk", "country folk, banjo, gentle waltz"},
    {"Stone Cottage", "folk", "campfire song, fiddle, warm voice"},
    {"Wild Thyme", "folk", "pastoral folk, whistle melody, spring"},
    {"Last Kingdom", "orchestral", "epic cinematic strings, brass, heroic"},
    {"Winter Palace", "orchestral", "classical waltz, strings and harp"},
    {"Quiet Victory", "orchestral", "film score, slow build, hopeful piano"},
    {"Northern Gate", "orchestral", "dark orchestral, timpani, choir"},
    {"Paper Moon Sonata", "orchestral", "romantic piano with strings"},
};

// The seed catalogue's clock: 2024-06-01T08:00:00Z, one track every 7 hours after it.
constexpr std::int64_t kSeedEpoch = 1717228800;
} // namespace

std::vector<Track> seedTracks() {
    std::vector<Track> tracks;
    const std::int64_t count = std::size(kSeeds);
    std::int64_t index = 0;
    for (const auto& s : kSeeds) {
        Track t;
        t.title = s.title;
        t.genre = s.genre;
        t.style = s.style;
        Rng rng(fnv1a(t.title));
        t.seconds = rng.between(20, 30);
        t.plays = rng.between(12, 4800);
        // 13 shares no factor with the count, so the genres interleave in time.
        t.created = kSeedEpoch + (index * 13 % count) * 7 * 3600 + rng.between(0, 3599);
        tracks.push_back(t);
        ++index;
    }
    std::sort(tracks.begin(), tracks.end(),
              [](const Track& a, const Track& b) { return a.created < b.created; });
    for (std::size_t i = 0; i < tracks.size(); ++i)
        tracks[i].id = static_cast<std::int64_t>(i) + 1;
    return tracks;
}

} // namespace vt::refservice
