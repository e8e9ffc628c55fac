// Dates of the window toolkit: the picture "mm/dd/yy", the Gregorian calendar of the years 1600
// to 3999, and the DayNumber that the board stores (days from 1 January 1900 = day 0, 16 bits).
//
// Date defaults: the month and year of the system date, taken once when the toolkit starts
// (TakeDateDefaults); a date text that is not exactly eight characters long stands for the first
// day of that month.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Date {
  int Year = 1900;
  int Month = 1;
  int Day = 1;
  bool operator==(const Date&) const = default;
};

// Leap years: divisible by 4, except by 100 unless by 400, and never divisible by 4000.
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// Month 1..12, year 1600..3999, day 1..the length of the month.
bool IsValidDate(const Date& date);

// Reads `text` by the picture "mm/dd/yy": month from characters 1-2, day from 4-5, year from 7-8
// (characters 3 and 6 are not looked at); spaces inside a part are dropped and the rest is read as
// a whole number (ParseNumber: "+5" is 5, "$A" is 10); a year below 100 is 1900 + year. A text that is not exactly 8 characters long gives the first day of the default
// month. Nothing when a part is empty or not a number, or the date is not valid.
std::optional<Date> ParseDate(std::string_view text);

// Days from 1 January 1900 (negative before it). REQUIRES: IsValidDate(date).
int32_t DaysSince1900(const Date& date);
// The same count kept in 16 bits, as stored.
uint16_t DayNumber(const Date& date);
// The date of a stored DayNumber (0 = 1 January 1900 .. 65535 = 6 June 2079).
Date DateFromDayNumber(uint16_t dayNumber);

// Takes the month and year of the system date as the defaults.
void TakeDateDefaults();
// For tests: fixed defaults instead of the system date.
void SetDateDefaults(int year, int month);
// The first day of the default month.
Date DefaultDate();
// Today, from the system clock.
Date SystemDate();
// The local date and time of day now, "2027-01-04 09:51:34".
std::string LocalTimeText();

}  // namespace platform
