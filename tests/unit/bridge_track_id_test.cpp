// Which track ids can go into a saved file's name: the same rule on both systems.
#include "bridge/track_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vt::bridge::trackIdFault;

TEST(TrackId, WhatAFileNameCanHoldIsTaken) {
    for (const std::string id :
         {"42", "a.b", "..", "a b", "a-b_c", "日本語", "🎵", "a\x7fz", "%2F", "a;b,c=d", "x'y"}) {
        EXPECT_EQ(trackIdFault(id), "") << id;
    }
}

TEST(TrackId, SeparatorsWindowsForbiddenCharactersAndControlCharactersAreRefused) {
    std::string refused = "/\\<>:\"|?*";
    for (int c = 0; c < 0x20; ++c)
        refused += static_cast<char>(c);
    for (char c : refused) {
        const std::string id = std::string("a") + c + "b";
        EXPECT_NE(trackIdFault(id), "") << static_cast<int>(c);
        EXPECT_NE(trackIdFault(std::string(1, c)), "") << static_cast<int>(c);
    }
}

} // namespace
