// What a file in the save folder says about the track in it: the id its name carries, the length from
// milliseconds, and which names may be saved tracks at all.
#include "store/saved_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(SavedFile, TheIdANameCarries) {
    struct Case {
        std::string name, id;
    } cases[] = {
        {"Night-Drive-42.mp3", "42"},
        {"Night-Drive-42.MP3", "42"},
        {"track-x2-x2.mp3", "x2"},
        {"a-7b.mp3", "7b"},
        {"-9.mp3", "9"},
        {"NoDash42.mp3", ""},
        {"Night-Drive-.mp3", ""},
        {"Around-the-World.mp3", ""},    // no digit: another program's name
        {"Artist - Song 2.mp3", ""},     // a space: never a save's name
        {"Night-Drive-42.mp3.part", ""}, // a download under way
        {"Night-Drive-42.ogg", ""},
        {".mp3", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vt::store::idInFileName(c.name), c.id) << c.name;
}

TEST(SavedFile, TrackFileNames) {
    for (const char* yes : {"a.mp3", "A.MP3", "x.Mp3"})
        EXPECT_TRUE(vt::store::isTrackFileName(yes)) << yes;
    for (const char* no : {".mp3", "a.mp3.part", "a.mp4", "mp3", "a.mp3 "})
        EXPECT_FALSE(vt::store::isTrackFileName(no)) << no;
}

TEST(SavedFile, LengthsAsTheServiceShowsThem) {
    struct Case {
        std::int64_t ms;
        std::string text;
    } cases[] = {{192000, "3:12"}, {0, "0:00"},        {59499, "0:59"},
                 {59500, "1:00"},  {3909000, "65:09"}, {5000, "0:05"}};
    for (const Case& c : cases)
        EXPECT_EQ(vt::store::lengthText(c.ms), c.text) << c.ms;
}

} // namespace
