// The time facility: calendar readings both ways and the one HTTP date, whatever the locale.
#include "platform/time.hpp"
#include "support/test_support.hpp"

#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct DateCase {
    std::time_t when;
    std::string text;
};

const std::vector<DateCase> dates = {
    {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},  {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
    {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},  {1797249600, "Mon, 14 Dec 2026 12:00:00 GMT"},
    {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
};

TEST(HttpDate, WritesIMFFixdate) {
    for (const auto& c : dates)
        EXPECT_EQ(vt::platform::httpDate(c.when), c.text);
}

TEST(HttpDate, KeepsEnglishNamesUnderAGermanLocale) {
    vt::test::GermanLocale german;
    ASSERT_TRUE(german.active()) << "the German locale is missing: run make deps";
    // The locale really is German: strftime now writes "Dez", and "Mo" ("Mo." on Windows).
    std::tm monday = vt::platform::utcCalendar(1797249600);
    char day[16], month[16];
    std::strftime(day, sizeof day, "%a", &monday);
    std::strftime(month, sizeof month, "%b", &monday);
    ASSERT_EQ(std::string(month), "Dez");
    ASSERT_EQ(std::string(day).substr(0, 2), "Mo") << day;
    for (const auto& c : dates)
        EXPECT_EQ(vt::platform::httpDate(c.when), c.text);
}

TEST(Calendar, UtcReadingAndItsInverseAgree) {
    for (const auto& c : dates) {
        std::tm t = vt::platform::utcCalendar(c.when);
        EXPECT_EQ(vt::platform::fromUtcCalendar(t), c.when) << c.text;
    }
    std::tm t = vt::platform::utcCalendar(1797249600);
    EXPECT_EQ(t.tm_year + 1900, 2026);
    EXPECT_EQ(t.tm_mon, 11);
    EXPECT_EQ(t.tm_mday, 14);
    EXPECT_EQ(t.tm_wday, 1);
    EXPECT_EQ(t.tm_hour, 12);
}

} // namespace
