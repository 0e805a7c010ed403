/*
 * Exercises splitting and building of dates in both directions: known values on either side of the
 * epoch, a sweep through the time of day, rounding over midnight, and refusal of values and fields
 * out of range.
 */
#include "platform/automation/ole_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaly::automation {
namespace {

struct DateCase {
  DATE date;
  SystemTime fields;
};

TEST(OleDateTest, SplitsAndBuildsKnownDates) {
  // The weekday stands before the day of the month in SystemTime, so {1899, 12, 6, 30, ...} is
  // Saturday the 30th. The last two rows are the first and last moments of the supported range.
  const DateCase cases[] = {
      {0.0, {1899, 12, 6, 30, 0, 0, 0, 0}},
      {1.0, {1899, 12, 0, 31, 0, 0, 0, 0}},
      {2.5, {1900, 1, 1, 1, 12, 0, 0, 0}},
      {-1.25, {1899, 12, 5, 29, 6, 0, 0, 0}},
      {36526.0, {2000, 1, 6, 1, 0, 0, 0, 0}},
      {36585.0, {2000, 2, 2, 29, 0, 0, 0, 0}},
      {45000.0 + (13 * 3600 + 14 * 60 + 15) / 86400.0, {2023, 3, 3, 15, 13, 14, 15, 0}},
      {45000.0 + 1.0 / 86400000.0, {2023, 3, 3, 15, 0, 0, 0, 1}},
      {-657434.0, {100, 1, 5, 1, 0, 0, 0, 0}},
      {2958465.0 + 86399999.0 / 86400000.0, {9999, 12, 5, 31, 23, 59, 59, 999}},
  };
  for (const DateCase& c : cases) {
    SystemTime t{};
    ASSERT_TRUE(SplitOleDate(c.date, &t)) << c.date;
    const SystemTime& e = c.fields;
    EXPECT_EQ(
        std::tie(t.year, t.month, t.day_of_week, t.day, t.hour, t.minute, t.second, t.milliseconds),
        std::tie(e.year, e.month, e.day_of_week, e.day, e.hour, e.minute, e.second, e.milliseconds))
        << c.date;
    DATE built = 0;
    ASSERT_TRUE(OleDateFromSystemTime(e, &built)) << c.date;
    EXPECT_DOUBLE_EQ(built, c.date);
  }
}

TEST(OleDateTest, EveryMillisecondOfADayRoundTrips) {
  // January 1899 lies before the epoch and gives negative dates, where the fraction is subtracted;
  // 2024 covers the positive side.
  for (const int year : {1899, 2024}) {
    // The step samples the day, and as 997 shares no factor with 1000, the milliseconds field
    // still takes all its values.
    for (int ms = 0; ms < 86'400'000; ms += 997) {
      DATE d;
      ASSERT_TRUE(OleDateFromParts(year, year == 1899 ? 1 : 6, 15, ms / 3'600'000, ms / 60'000 % 60,
                                   ms / 1000 % 60, ms % 1000, &d));
      SystemTime t{};
      ASSERT_TRUE(SplitOleDate(d, &t));
      ASSERT_EQ(((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.milliseconds, ms);
      ASSERT_EQ(t.day, 15);
    }
  }
}

TEST(OleDateTest, RoundsToTheNearestMillisecondAcrossMidnight) {
  SystemTime t{};
  // 1e-10 of a day is about 0.009 ms, so the time rounds to a full day and carries to the next
  // date.
  ASSERT_TRUE(SplitOleDate(1.0 - 1e-10, &t));  // 23:59:59.99999...
  EXPECT_EQ(std::tie(t.month, t.day, t.hour, t.milliseconds), std::make_tuple(12, 31, 0, 0));
  // The whole part is -1 and the fraction almost 1; the carry must go forward to day 0, not back
  // to day -2.
  ASSERT_TRUE(SplitOleDate(-1.0 - (1.0 - 1e-10), &t));  // 1899-12-29 at 23:59:59.99999...
  EXPECT_EQ(std::tie(t.month, t.day, t.hour), std::make_tuple(12, 30, 0));
}

TEST(OleDateTest, RefusesOutOfRangeValuesAndFields) {
  SystemTime t{};
  // The two finite values are the nearest whole days outside the range.
  for (const DATE d : {-657435.0, 2958466.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(SplitOleDate(d, &t)) << d;
  }
  // 1900 is refused 29 February because a century year is a leap year only when divisible by 400.
  const SystemTime bad[] = {
      {99, 12, 0, 31, 0, 0, 0, 0},  {10000, 1, 0, 1, 0, 0, 0, 0}, {2023, 0, 0, 1, 0, 0, 0, 0},
      {2023, 13, 0, 1, 0, 0, 0, 0}, {2023, 2, 0, 29, 0, 0, 0, 0}, {1900, 2, 0, 29, 0, 0, 0, 0},
      {2023, 4, 0, 31, 0, 0, 0, 0}, {2023, 1, 0, 0, 0, 0, 0, 0},  {2023, 1, 0, 1, 24, 0, 0, 0},
      {2023, 1, 0, 1, 0, 60, 0, 0}, {2023, 1, 0, 1, 0, 0, 60, 0}, {2023, 1, 0, 1, 0, 0, 0, 1000},
      {2023, 1, 0, 1, -1, 0, 0, 0},
  };
  for (const SystemTime& b : bad) {
    // A recognisable starting value shows that a refused build does not write its output.
    DATE d = 7.0;
    EXPECT_FALSE(OleDateFromSystemTime(b, &d)) << b.year << "-" << b.month << "-" << b.day;
    EXPECT_EQ(d, 7.0);
  }
}

}  // namespace
}  // namespace tessaly::automation
