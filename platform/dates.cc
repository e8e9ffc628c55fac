#include "platform/dates.h"

#include <ctime>
#include <string>

#include "platform/text.h"

namespace platform {
namespace {

Date defaults{1900, 1, 1};

// One part of the picture: the characters from 1-based `column`, two of them, spaces dropped,
// read as a whole number (a sign, or "$" and hexadecimal digits, as every number of the toolkit).
std::optional<int> DatePart(std::string_view text, size_t column) {
  std::string part;
  // The caller has checked for eight characters, so columns 1, 4 and 7 lie inside the text; " 5"
  // becomes "5".
  for (char c : text.substr(column - 1, 2)) {
    if (c != ' ') part.push_back(c);
  }
  return ParseNumber(part);
}

// Days before 1 January of `year`, counted from 1 January 1600, by the calendar's rule.
int64_t DaysBeforeYear(int year) {
  const int64_t y = year - 1600;  // whole years since 1600
  int64_t days = 365 * y;
  // Leap years in 1600 .. year-1.
  const auto count = [&](int divisor) {
    // For 1900 this gives 75 multiples of 4, 3 of 100, 1 of 400 and 0 of 4000, so 73 leap days.
    return (year - 1) / divisor - 1599 / divisor;  // multiples in 1600 .. year-1
  };
  days += count(4) - count(100) + count(400) - count(4000);
  return days;
}

}  // namespace

bool IsLeapYear(int year) {
  // The widest divisor goes first, since a multiple of 4000 would also pass the 400 test.
  if (year % 4000 == 0) return false;
  if (year % 400 == 0) return true;
  if (year % 100 == 0) return false;
  return year % 4 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

bool IsValidDate(const Date& date) {
  if (date.Month < 1 || date.Month > 12) return false;
  if (date.Year < 1600 || date.Year > 3999) return false;
  return date.Day >= 1 && date.Day <= DaysInMonth(date.Year, date.Month);
}

std::optional<Date> ParseDate(std::string_view text) {
  if (text.size() != 8) return DefaultDate();
  const std::optional<int> month = DatePart(text, 1);
  const std::optional<int> day = DatePart(text, 4);
  const std::optional<int> year = DatePart(text, 7);
  if (!month || !day || !year) return std::nullopt;
  Date date{*year < 100 ? 1900 + *year : *year, *month, *day};
  if (!IsValidDate(date)) return std::nullopt;
  return date;
}

int32_t DaysSince1900(const Date& date) {
  int64_t days = DaysBeforeYear(date.Year) - DaysBeforeYear(1900);
  for (int m = 1; m < date.Month; ++m) days += DaysInMonth(date.Year, m);
  days += date.Day - 1;
  return static_cast<int32_t>(days);
}

// The cast wraps modulo 65536: 31 December 1899 is -1 and is stored as 65535, which reads back as
// 6 June 2079.
uint16_t DayNumber(const Date& date) { return static_cast<uint16_t>(DaysSince1900(date)); }

Date DateFromDayNumber(uint16_t dayNumber) {
  Date date{1900, 1, 1};
  int32_t days = dayNumber;
  for (;;) {
    const int yearLength = IsLeapYear(date.Year) ? 366 : 365;
    if (days < yearLength) break;
    days -= yearLength;
    ++date.Year;
  }
  // `days` is now zero-based within the year, so the month cannot pass 12. Day number 59 leaves 28
  // after January and 0 after February: 1 March 1900.
  while (days >= DaysInMonth(date.Year, date.Month)) {
    days -= DaysInMonth(date.Year, date.Month);
    ++date.Month;
  }
  date.Day = days + 1;
  return date;
}

Date SystemDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32] = {};
  (void)std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void TakeDateDefaults() {
  const Date today = SystemDate();
  defaults = Date{today.Year, today.Month, 1};
}

void SetDateDefaults(int year, int month) { defaults = Date{year, month, 1}; }

Date DefaultDate() { return defaults; }

}  // namespace platform
