#include "store/time_stamp.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <time.h>

namespace {

// The C library's time zone, read again from TZ (both C libraries take TZ, POSIX's in full form).
void readZone() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

// Sets TZ for the test's life and puts the old value back.
class ZoneTest : public ::testing::Test {
  protected:
    void SetUp() override { oldTZ_ = vt::test::getEnv("TZ"); }
    void TearDown() override {
        vt::test::setEnv("TZ", oldTZ_);
        readZone();
    }
    void zone(const char* tz) {
        vt::test::setEnv("TZ", tz);
        readZone();
    }

  private:
    std::optional<std::string> oldTZ_;
};

TEST_F(ZoneTest, StampCarriesTheLocalOffsetOrZ) {
    struct Case {
        const char* tz;
        std::time_t when;
        const char* want;
    } cases[] = {
        {"UTC0", 0, "1970-01-01T00:00:00Z"},
        {"UTC-2", 1714563900, "2024-05-01T13:45:00+02:00"},
        {"EST5", 0, "1969-12-31T19:00:00-05:00"},
        {"IST-5:30", 1714563900, "2024-05-01T17:15:00+05:30"},
        {"NST3:30", 1714563900, "2024-05-01T08:15:00-03:30"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1714563900, "2024-05-01T13:45:00+02:00"}, // summer time
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1704067200, "2024-01-01T01:00:00+01:00"},
        {"LMT-0:00:30", 0, "1970-01-01T00:00:30+00:00"}, // seconds of an offset are dropped
        {"UTC0", 253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        zone(c.tz);
        EXPECT_EQ(vt::store::formatStamp(c.when), c.want) << c.tz;
    }
}

} // namespace
