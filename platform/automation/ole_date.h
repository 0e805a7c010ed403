// Automation dates (DATE: days since 1899-12-30 00:00; the fraction is the time of day, taken
// as positive also before the epoch, so -1.25 is 1899-12-29 06:00) split into calendar fields
// and built from them. Precision is the millisecond: a split rounds to the nearest one, and
// any date built from whole milliseconds splits back to exactly the same fields.
#pragma once

#include "platform/automation/variant.h"

namespace tessaly::automation {

struct SystemTime {
  int year;          // 100..9999
  int month;         // 1..12
  int day_of_week;   // 0 = Sunday .. 6 = Saturday
  int day;           // 1..31
  int hour;          // 0..23
  int minute;        // 0..59
  int second;        // 0..59
  int milliseconds;  // 0..999
};

// False (and *out unchanged) for a value that is not finite or lies outside the years 100 to
// 9999.
bool SplitOleDate(DATE date, SystemTime* out);

// As SplitOleDate, with the time rounded to the nearest whole second (a half second up, the
// date carried: 23:59:59.5 is the next day's 00:00:00); milliseconds is then 0. False also
// when the rounding carries past 9999-12-31.
bool SplitOleDateToSeconds(DATE date, SystemTime* out);

// Whether the fields make a date of the years 100 to 9999: each in its range and the day one
// that the month has.
bool AreOleDateParts(int year, int month, int day, int hour, int minute, int second,
                     int milliseconds);

// False (and *out unchanged) when the fields are not AreOleDateParts; day_of_week is not
// consulted.
bool OleDateFromParts(int year, int month, int day, int hour, int minute, int second,
                      int milliseconds, DATE* out);
bool OleDateFromSystemTime(const SystemTime& time, DATE* out);

}  // namespace tessaly::automation
