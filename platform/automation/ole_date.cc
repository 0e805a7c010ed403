/*
 * Converts between DATE values and calendar fields by way of a whole day number and whole
 * milliseconds of the day. Both public splits run through SplitRounded with different rounding
 * units, and both builders end in OleDateFromParts, which checks the fields first. A DATE counts
 * days from 1899-12-30 but the calendar helpers count from 1970-01-01, so kEpoch is added or
 * subtracted at each crossing.
 */
#include "platform/automation/ole_date.h"

#include <cmath>
#include <cstdint>

namespace tessaly::automation {
namespace {

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

// Days from 1970-01-01 to a proleptic Gregorian date, and back (H. Hinnant's algorithms).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are taken to start in March, which puts the leap day last; January and February count to
  // the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0 and 1 January gives 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, int* m, int* d) {
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to get the floor; doe
  // then stays within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

constexpr std::int64_t kEpoch = DaysFromCivil(1899, 12, 30);
constexpr std::int64_t kFirstDay = DaysFromCivil(100, 1, 1) - kEpoch;
constexpr std::int64_t kPastLastDay = DaysFromCivil(10000, 1, 1) - kEpoch;

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Splits with the time of day rounded to the nearest multiple of `unit_ms` (halves up): first
// to the millisecond, so that a date built from whole milliseconds rounds from its exact time.
bool SplitRounded(DATE date, std::int64_t unit_ms, SystemTime* out) {
  // The lower bound is a day below kFirstDay because the time counts forward before the epoch too:
  // -657434.75 is 18:00 on the first valid day. NaN and infinities must be refused before the cast
  // to an integer.
  if (!std::isfinite(date) || date <= double(kFirstDay) - 1 || date >= double(kPastLastDay)) {
    return false;
  }
  const double whole = std::trunc(date);
  std::int64_t day = static_cast<std::int64_t>(whole);
  std::int64_t ms = std::llround(std::fabs(date - whole) * double(kMillisecondsPerDay));
  // With unit 1 this changes nothing; with unit 1000, 59,499 ms becomes 59,000 and 59,500 becomes
  // 60,000.
  ms = (ms + unit_ms / 2) / unit_ms * unit_ms;
  if (ms >= kMillisecondsPerDay) {  // rounded up to the next midnight
    ms -= kMillisecondsPerDay;
    ++day;
  }
  // Checked again because the carry may have moved the last valid day to kPastLastDay.
  if (day < kFirstDay || day >= kPastLastDay) return false;
  std::int64_t year;
  int month, mday;
  CivilFromDays(day + kEpoch, &year, &month, &mday);
  out->year = static_cast<int>(year);
  out->month = month;
  out->day = mday;
  // The remainder is negative before 1970, hence the added 7. DATE 0 is day -25569 with remainder
  // -5, and (-5 + 7 + 4) % 7 is 6, Saturday.
  out->day_of_week = static_cast<int>(((day + kEpoch) % 7 + 7 + 4) % 7);  // 1970-01-01: Thursday
  out->hour = static_cast<int>(ms / 3'600'000);
  out->minute = static_cast<int>(ms / 60'000 % 60);
  out->second = static_cast<int>(ms / 1000 % 60);
  out->milliseconds = static_cast<int>(ms % 1000);
  return true;
}

}  // namespace

bool SplitOleDate(DATE date, SystemTime* out) { return SplitRounded(date, 1, out); }

bool SplitOleDateToSeconds(DATE date, SystemTime* out) { return SplitRounded(date, 1000, out); }

bool AreOleDateParts(int year, int month, int day, int hour, int minute, int second,
                     int milliseconds) {
  // The month test must come before DaysInMonth, which uses the month as an array index.
  return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59 && milliseconds >= 0 && milliseconds <= 999;
}

bool OleDateFromParts(int year, int month, int day, int hour, int minute, int second,
                      int milliseconds, DATE* out) {
  if (!AreOleDateParts(year, month, day, hour, minute, second, milliseconds)) return false;
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpoch;
  const std::int64_t ms = ((std::int64_t{hour} * 60 + minute) * 60 + second) * 1000 + milliseconds;
  // Before the epoch the fraction is subtracted: 1899-12-29 06:00 is day -1 and 0.25, so -1.25.
  const double fraction = double(ms) / double(kMillisecondsPerDay);
  *out = days >= 0 ? double(days) + fraction : double(days) - fraction;
  return true;
}

bool OleDateFromSystemTime(const SystemTime& t, DATE* out) {
  return OleDateFromParts(t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds, out);
}

}  // namespace tessaly::automation
