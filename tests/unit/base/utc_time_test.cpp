#include "base/utc_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace launcher {
namespace {

// The date-writers round the fraction down to their own precision (seconds, milliseconds,
// microseconds); before 1970 the day and second round down as well.
TEST(UtcFields, CalendarFieldsAndFraction) {
    using namespace std::chrono;
    const struct {
        sys_time<nanoseconds> when;
        UtcFields expected;
    } cases[] = {
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999999999ns,
         {2024, 2, 29, 23, 59, 59, 999999999}},
        {sys_days{1970y / January / 1}, {1970, 1, 1, 0, 0, 0, 0}},
        {sys_days{1970y / January / 1} - 1ns, {1969, 12, 31, 23, 59, 59, 999999999}},
        {sys_days{2000y / March / 1} + 1h + 2min + 3s + 4ms, {2000, 3, 1, 1, 2, 3, 4000000}},
    };
    for (const auto& c : cases) {
        const UtcFields t = utcFields(time_point_cast<system_clock::duration>(c.when));
        const UtcFields& e = c.expected;
        EXPECT_EQ(t.year, e.year);
        EXPECT_EQ(t.month, e.month);
        EXPECT_EQ(t.day, e.day);
        EXPECT_EQ(t.hour, e.hour);
        EXPECT_EQ(t.minute, e.minute);
        EXPECT_EQ(t.second, e.second);
        EXPECT_EQ(t.nanosecond, e.nanosecond) << t.year << "-" << t.month << "-" << t.day;
    }
}

}  // namespace
}  // namespace launcher
