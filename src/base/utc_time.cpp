/*
 * Turns a clock reading into UTC calendar fields by splitting it into whole days and the time left
 * within the day.
 */
#include "base/utc_time.h"

namespace launcher {

UtcFields utcFields(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto exact = floor<nanoseconds>(when);
    // Rounding down keeps that remainder from going negative: 1 ns before 1970 becomes 1969-12-31
    // 23:59:59.999999999.
    const auto days = floor<std::chrono::days>(exact);
    const year_month_day ymd{days};
    const hh_mm_ss hms{exact - days};
    return UtcFields{int(ymd.year()),
                     unsigned(ymd.month()),
                     unsigned(ymd.day()),
                     int(hms.hours().count()),
                     int(hms.minutes().count()),
                     int(hms.seconds().count()),
                     static_cast<long>(hms.subseconds().count())};
}

}  // namespace launcher
