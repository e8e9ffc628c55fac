/*
 * Checks the date routines: reading an eight-character month, day and year field, the leap rule,
 * the range of valid years and the day count from 1 January 1900 in both directions. ParseDate
 * falls back on a default year and month that are kept as shared state. The fixture therefore sets
 * them to March 2024 before each of its tests and takes them from the system date again
 * afterwards. The tests on leap years and day counts do not depend on them.
 */
#include "platform/dates.h"

#include <gtest/gtest.h>

#include <optional>

namespace platform {
namespace {

class DatesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDateDefaults(2024, 3); }
  void TearDown() override { TakeDateDefaults(); }
};

struct DateCase {
  const char* name;
  std::string_view text;
  // Empty means that the text has the right length but is no valid date; text of another length
  // gives the default date instead.
  std::optional<Date> date;
};
// The parts are read by position: characters 1-2 are the month, 4-5 the day and 7-8 the year, to
// which 1900 is added. $A is hexadecimal, hence month 10.
const DateCase kDateCases[] = {
    {"plain date", "05/17/93", Date{1993, 5, 17}},
    {"spaces inside the parts are dropped", "5 /7 /93", Date{1993, 5, 7}},
    {"leading spaces in the parts", " 5/ 7/93", Date{1993, 5, 7}},
    {"separators are not looked at", "05x17y93", Date{1993, 5, 17}},
    {"last day of the century", "12/31/99", Date{1999, 12, 31}},
    {"two-digit year 00 is 1900", "01/01/00", Date{1900, 1, 1}},
    {"1900 is no leap year", "02/29/00", std::nullopt},
    {"1996 is a leap year", "02/29/96", Date{1996, 2, 29}},
    {"1997 is not", "02/29/97", std::nullopt},
    {"month 13", "13/01/93", std::nullopt},
    {"month 0", "00/01/93", std::nullopt},
    {"day 0", "01/00/93", std::nullopt},
    {"April has 30 days", "04/31/93", std::nullopt},
    {"empty month", "  /17/93", std::nullopt},
    {"letters", "ab/17/93", std::nullopt},
    {"a minus sign makes the month negative", "-1/17/93", std::nullopt},
    {"a plus sign is a whole number", "+5/17/93", Date{1993, 5, 17}},
    {"a plus sign in the day", "05/+7/93", Date{1993, 5, 7}},
    {"\"$\" and a hexadecimal digit", "$A/17/93", Date{1993, 10, 17}},
    {"a hexadecimal day", "05/$F/93", Date{1993, 5, 15}},
    {"\"$\" alone is no number", "$ /17/93", std::nullopt},
    {"a sign alone is no number", "05/17/+ ", std::nullopt},
    {"shorter text is the first of the default month", "05/17/9", Date{2024, 3, 1}},
    {"empty text is the first of the default month", "", Date{2024, 3, 1}},
    {"longer text is the first of the default month", "05/17/1993", Date{2024, 3, 1}},
};

TEST_F(DatesTest, ParsesThePicture) {
  for (const DateCase& c : kDateCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDate(c.text), c.date);
  }
}

TEST_F(DatesTest, CutLineFieldOfALineOf25Characters) {
  // Columns 22-29 of a 25-character line give four characters.
  const std::string line(25, 'x');
  // Position 21 is inside the line, so substr returns the 4 characters that are left instead of 8,
  // and a short field gives the default date.
  const std::string dateText = line.substr(21, 8);
  EXPECT_EQ(ParseDate(dateText), (Date{2024, 3, 1}));
}

struct LeapCase {
  int year;
  bool leap;
};
// Multiples of 400 are leap, so 2000 is, but multiples of 4000 are not, a step beyond the usual
// calendar rule.
const LeapCase kLeapCases[] = {{1600, true},  {1700, false}, {1900, false}, {1996, true},
                               {2000, true},  {2100, false}, {2400, true},  {4000, false},
                               {8000, false}, {3996, true},  {1993, false}};

TEST(Dates, FollowsTheLeapRule) {
  for (const LeapCase& c : kLeapCases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(IsLeapYear(c.year), c.leap);
    EXPECT_EQ(DaysInMonth(c.year, 2), c.leap ? 29 : 28);
  }
}

TEST(Dates, ValidYearsLieFrom1600To3999) {
  EXPECT_TRUE(IsValidDate({1600, 1, 1}));
  EXPECT_FALSE(IsValidDate({1599, 12, 31}));
  EXPECT_TRUE(IsValidDate({3999, 12, 31}));
  EXPECT_FALSE(IsValidDate({4000, 1, 1}));
}

struct DayCase {
  Date date;
  int32_t days;
};
const DayCase kDayCases[] = {
    {{1900, 1, 1}, 0},     {{1900, 1, 2}, 1},       {{1900, 3, 1}, 59},
    {{1901, 1, 1}, 365},   {{1993, 5, 17}, 34104},  {{1999, 12, 31}, 36523},
    {{2000, 1, 1}, 36524}, {{2000, 3, 1}, 36584},   {{2079, 6, 6}, 65535},
    {{1899, 12, 31}, -1},  {{1600, 1, 1}, -109573}, {{3999, 12, 31}, 767008},
};

TEST(Dates, CountsDaysFrom1900) {
  for (const DayCase& c : kDayCases) {
    SCOPED_TRACE(testing::Message() << c.date.Year << "-" << c.date.Month << "-" << c.date.Day);
    EXPECT_EQ(DaysSince1900(c.date), c.days);
    // The stored number keeps the low 16 bits: -1 turns into 65535, the same number as 6 June
    // 2079.
    EXPECT_EQ(DayNumber(c.date), static_cast<uint16_t>(c.days));
  }
}

TEST(Dates, TurnsEveryStoredDayNumberBackIntoItsDate) {
  for (const DayCase& c : kDayCases) {
    // Outside the 16 bits the stored number belongs to another date, so the way back cannot work.
    if (c.days < 0 || c.days > 65535) continue;
    SCOPED_TRACE(c.days);
    EXPECT_EQ(DateFromDayNumber(static_cast<uint16_t>(c.days)), c.date);
  }
  // The counter is wider than the day number: a 16-bit one would wrap from 65535 to 0 and the loop
  // would not end.
  for (int32_t days = 0; days <= 65535; ++days) {
    const Date date = DateFromDayNumber(static_cast<uint16_t>(days));
    ASSERT_TRUE(IsValidDate(date)) << days;
    ASSERT_EQ(DaysSince1900(date), days);
  }
}

TEST(Dates, CountsEveryDayOnceAcrossTheCalendar) {
  // Walking day by day from 1600 to 3999 must raise the count by exactly one each time.
  Date date{1600, 1, 1};
  int32_t expected = DaysSince1900(date);
  while (date.Year < 4000) {
    ASSERT_EQ(DaysSince1900(date), expected) << date.Year << "-" << date.Month << "-" << date.Day;
    ++expected;
    // Carries the day into the month and the month into the year by DaysInMonth alone, so a leap
    // day that only one of the two functions knows breaks the match.
    if (++date.Day > DaysInMonth(date.Year, date.Month)) {
      date.Day = 1;
      if (++date.Month > 12) {
        date.Month = 1;
        ++date.Year;
      }
    }
  }
}

TEST(Dates, DefaultsComeFromTheSystemDate) {
  TakeDateDefaults();
  const Date today = SystemDate();
  EXPECT_EQ(DefaultDate(), (Date{today.Year, today.Month, 1}));
  EXPECT_EQ(ParseDate("short"), (Date{today.Year, today.Month, 1}));
}

}  // namespace
}  // namespace platform
