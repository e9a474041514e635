#include "refservice/synth.hpp"

#include "refservice/hash.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace vt::refservice {

namespace {

enum class Wave { Sine, Triangle, Square, Saw };

// How a genre plays: tempo range, instruments and drums.
struct Profile {
    int bpmLow, bpmHigh;
    Wave lead, bass;
    int stepsPerBeat; // melody notes per beat
    double leadDecay; // per second
    double padLevel;
    bool kick, snare, hats, fourOnFloor;
    bool vibrato;
};

Profile profileFor(std::string_view genre) {
    if (genre == "lo-fi")
        return {70, 88, Wave::Triangle, Wave::Sine, 2, 5, 0.6, true, true, true, false, false};
    if (genre == "ambient")
        return {60, 76, Wave::Sine, Wave::Sine, 1, 0.8, 1.4, false, false, false, false, true};
    if (genre == "rock")
        return {112, 148, Wave::Square, Wave::Saw, 2, 4, 0.3, true, true, true, false, false};
    if (genre == "jazz")
        return {100, 138, Wave::Triangle, Wave::Sine, 2, 3, 0.7, false, true, true, false, false};
    if (genre == "techno")
        return {122, 134, Wave::Square, Wave::Saw, 2, 9, 0.3, true, false, true, true, false};
    if (genre == "folk")
        return {84, 112, Wave::Triangle, Wave::Sine, 2, 6, 0.4, true, false, false, false, false};
    if (genre == "orchestral")
        return {64, 96, Wave::Sine, Wave::Sine, 1, 1.2, 1.2, true, false, false, false, true};
    // synthwave, and anything else
    return {88, 118, Wave::Saw, Wave::Saw, 2, 3, 0.8, true, true, true, false, false};
}

constexpr std::array<std::array<int, 7>, 6> kScales = {{
    {0, 2, 4, 5, 7, 9, 11},  // major
    {0, 2, 3, 5, 7, 8, 10},  // minor
    {0, 2, 3, 5, 7, 9, 10},  // dorian
    {0, 2, 4, 5, 7, 9, 10},  // mixolydian
    {0, 2, 4, 7, 9, -1, -1}, // major pentatonic
    {0, 3, 5, 7, 10, -1, -1} // minor pentatonic
}};

constexpr std::array<std::array<int, 4>, 6> kProgressions = {{
    {0, 5, 3, 4},
    {0, 3, 4, 3},
    {5, 3, 0, 4},
    {0, 4, 5, 3},
    {0, 0, 3, 4},
    {0, 2, 3, 4},
}};

struct Scale {
    std::array<int, 7> steps{};
    int size = 7;
    // Semitones above the key of a scale degree, any degree >= 0 (higher ones climb octaves).
    int semitones(int degree) const { return 12 * (degree / size) + steps[degree % size]; }
};

double sine(double cycles) {
    // A table with linear steps: the song's millions of samples make std::sin the slow part.
    static const std::array<float, 4097> table = [] {
        std::array<float, 4097> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<float>(std::sin(2 * std::numbers::pi * static_cast<double>(i) / 4096));
        return t;
    }();
    double pos = (cycles - std::floor(cycles)) * 4096;
    auto i = static_cast<std::size_t>(pos);
    double frac = pos - static_cast<double>(i);
    return table[i] + (table[i + 1] - table[i]) * frac;
}

double wave(Wave kind, double cycles) {
    double p = cycles - std::floor(cycles);
    switch (kind) {
    case Wave::Sine:
        return sine(cycles);
    case Wave::Triangle:
        return p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
    case Wave::Square:
        return p < 0.5 ? 0.6 : -0.6;
    case Wave::Saw:
        return 0.7 * (2 * p - 1);
    }
    return 0;
}

double noteHz(int midi) {
    static const std::array<double, 128> table = [] {
        std::array<double, 128> t{};
        for (int i = 0; i < 128; ++i)
            t[static_cast<std::size_t>(i)] = 440.0 * std::pow(2.0, (i - 69) / 12.0);
        return t;
    }();
    return table[static_cast<std::size_t>(std::clamp(midi, 0, 127))];
}

} // namespace

std::vector<std::int16_t> synthesise(std::string_view description, std::string_view genre, int seconds,
                                     int sampleRate) {
    Rng rng(fnv1a(std::string(genre) + "\n" + std::string(description)));
    const Profile prof = profileFor(genre);

    Scale scale;
    scale.steps = kScales[rng.below(kScales.size())];
    scale.size = scale.steps[5] < 0 ? 5 : 7;
    const auto& progression = kProgressions[rng.below(kProgressions.size())];
    const int key = 45 + rng.between(0, 11); // A2 .. G#3
    const double bpm = rng.between(prof.bpmLow, prof.bpmHigh);

    // Two four-bar phrases, played A A B A; a degree of -1 is a rest.
    const int stepsPerPhrase = 4 * 4 * prof.stepsPerBeat;
    std::vector<int> melody(2 * static_cast<std::size_t>(stepsPerPhrase));
    int degree = scale.size + rng.between(0, scale.size - 1);
    for (auto& note : melody) {
        if (rng.unit() < 0.22) {
            note = -1;
            continue;
        }
        degree = std::clamp(degree + rng.between(-2, 2), 0, 3 * scale.size - 1);
        note = degree;
    }
    const bool offbeatKick = rng.unit() < 0.5;

    const auto total = static_cast<std::size_t>(seconds) * static_cast<std::size_t>(sampleRate);
    std::vector<std::int16_t> out(total);
    Rng noise(rng.next());
    double lastNoise = 0;
    const double beatSec = 60.0 / bpm;
    const double stepSec = beatSec / prof.stepsPerBeat;
    const double fadeOut = std::min(1.5, seconds / 4.0);

    for (std::size_t i = 0; i < total; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double beats = t / beatSec;
        const auto beat = static_cast<long>(beats);
        const double inBeat = (beats - static_cast<double>(beat)) * beatSec; // seconds since the beat
        const long bar = beat / 4;
        const int beatInBar = static_cast<int>(beat % 4);
        const int chordRoot = progression[static_cast<std::size_t>(bar % 4)];

        // Lead: the phrase of this bar group, one note per step, plucked and decaying.
        const auto step = static_cast<long>(t / stepSec);
        const double inStep = t - static_cast<double>(step) * stepSec;
        const long phraseNo = (step / stepsPerPhrase) % 4; // A A B A
        const int phrase = phraseNo == 2 ? 1 : 0;
        const int note = melody[static_cast<std::size_t>(phrase * stepsPerPhrase + step % stepsPerPhrase)];
        double lead = 0;
        if (note >= 0) {
            double hz = noteHz(key + 12 + scale.semitones(note));
            if (prof.vibrato) hz *= 1 + 0.004 * sine(5.5 * t);
            const double env = std::min(1.0, inStep / 0.008) * std::exp(-inStep * prof.leadDecay);
            lead = wave(prof.lead, hz * inStep) * env;
        }

        // Bass: the chord's root on every beat.
        const double bassHz = noteHz(key - 12 + scale.semitones(chordRoot));
        const double bass =
            wave(prof.bass, bassHz * inBeat) * std::min(1.0, inBeat / 0.01) * std::exp(-inBeat * 3.0);

        // Pad: the chord held through the bar, eased in and out at its edges to avoid clicks.
        const double inBar = t - static_cast<double>(bar) * 4 * beatSec;
        const double barEdge = std::min({1.0, inBar / 0.05, (4 * beatSec - inBar) / 0.05});
        double pad = 0;
        for (int k = 0; k < 3; ++k)
            pad += sine(noteHz(key + scale.semitones(chordRoot + 2 * k)) * t);
        pad *= barEdge / 3;

        // Drums.
        double drums = 0;
        const bool kickBeat = prof.fourOnFloor || beatInBar == 0 || beatInBar == 2;
        if (prof.kick && kickBeat && inBeat < 0.3) {
            const double sweep = 50 * inBeat + 100 * (1 - std::exp(-30 * inBeat)) / 30;
            drums += 0.9 * sine(sweep) * std::exp(-inBeat * 12);
        }
        if (prof.kick && offbeatKick && !prof.fourOnFloor && beatInBar == 2 && inBeat >= beatSec / 2) {
            const double tk = inBeat - beatSec / 2;
            drums += 0.6 * sine(50 * tk + 100 * (1 - std::exp(-30 * tk)) / 30) * std::exp(-tk * 14);
        }
        const double white = noise.unit() * 2 - 1;
        const double hiss = white - lastNoise; // a crude high-pass, for hats
        lastNoise = white;
        if (prof.snare && (beatInBar == 1 || beatInBar == 3) && inBeat < 0.25)
            drums += (0.35 * white + 0.3 * sine(185 * inBeat)) * std::exp(-inBeat * 18);
        if (prof.hats) {
            const double inEighth = std::fmod(inBeat, beatSec / 2);
            drums += 0.12 * hiss * std::exp(-inEighth * 60);
        }

        double mix = 0.3 * lead + 0.32 * bass + 0.07 * prof.padLevel * pad + 0.45 * drums;
        const double fade = std::min({1.0, t / 0.3, (seconds - t) / fadeOut});
        mix = std::tanh(mix * 1.2) * std::max(0.0, fade);
        out[i] = static_cast<std::int16_t>(std::lround(mix * 30000));
    }
    return out;
}

} // namespace vt::refservice
