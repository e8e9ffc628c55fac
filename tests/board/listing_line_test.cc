/*
 * Checks how one line of a file listing is cut into its fields by column, and which file names are
 * accepted as plain. A helper lays out the columns for most lines, while lines that end early are
 * written by hand. Dates become day numbers, and a line too short for a whole date takes its day
 * from date defaults that the fixture sets before each test. A second test cuts a full line at
 * every length and checks the limits of the text fields.
 */
#include "board/listing_line.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dates.h"
#include "tests/support/file_database.h"

namespace board {
namespace {

const auto Line = test_support::ListingLineText;

struct FieldCase {
  const char* name;
  std::string line;
  ListingLine expected;
};

// The arguments follow the order of the members, as the result is filled by position. A date that
// is not valid is expected together with day number 0.
ListingLine Fields(std::string name, int32_t size, bool dateValid, uint16_t date,
                   std::string description, uint16_t directory) {
  return ListingLine{std::move(name), size, dateValid, date, std::move(description), directory};
}

class ListingLineTest : public ::testing::Test {
 protected:
  // Dates of lines that end before column 29 fall on the first day of this month: 1 March 2024.
  void SetUp() override { platform::SetDateDefaults(2024, 3); }
  void TearDown() override { platform::TakeDateDefaults(); }
};

TEST_F(ListingLineTest, CutsEachFieldByItsColumns) {
  // Day numbers count from 1 January 1900 as 0. For 05/17/93 the 93 years give 33968 days and 17
  // May adds 136, which makes 34104. Two-digit years belong to the 1900s, so 02/29/00 is refused
  // because 1900 was no leap year. A size that cannot be read gives 0, a directory gives 1, and a
  // directory of -1 wraps to 65535. A line that ends before column 29 gets 1 March 2024, day
  // 45350, with a valid date, even if it is empty.
  const FieldCase cases[] = {
      {"a whole line", Line("FFIND29.ZIP", " 528310", "05/17/93", "Fast file finder", "  1"),
       Fields("FFIND29.ZIP", 528310, true, 34104, "Fast file finder", 1)},
      {"name trimmed, letter case kept", Line("  game.zip", "      1", "12/31/99", "x", "  3"),
       Fields("game.zip", 1, true, 36523, "x", 3)},
      {"a name of 13 characters is cut to 12",
       Line("ABCDEFGHIJKLM", "      1", "12/31/99", "x", "  3"),
       Fields("ABCDEFGHIJKL", 1, true, 36523, "x", 3)},
      {"control characters count as blanks",
       Line("\tTAB.ZIP\x01", "      1", "12/31/99", " \x1f desc \x02", "  3"),
       Fields("TAB.ZIP", 1, true, 36523, "desc", 3)},
      {"size: two spaces and 12345", Line("A", "  12345", "12/31/99", "", "1"),
       Fields("A", 12345, true, 36523, "", 1)},
      {"size: 12, a space, 345 gives 0", Line("A", "12 345", "12/31/99", "", "1"),
       Fields("A", 0, true, 36523, "", 1)},
      {"size: hexadecimal", Line("A", "$1F", "12/31/99", "", "1"),
       Fields("A", 31, true, 36523, "", 1)},
      {"size: negative", Line("A", "-5", "12/31/99", "", "1"), Fields("A", -5, true, 36523, "", 1)},
      {"size: seven digits", Line("A", "9999999", "12/31/99", "", "1"),
       Fields("A", 9999999, true, 36523, "", 1)},
      {"size: letters give 0", Line("A", "12K", "12/31/99", "", "1"),
       Fields("A", 0, true, 36523, "", 1)},
      {"date: spaces inside the parts are dropped", Line("A", "1", "5 /7 /93", "", "1"),
       Fields("A", 1, true, 34094, "", 1)},
      {"date: characters 3 and 6 are not looked at", Line("A", "1", "05-17.93", "", "1"),
       Fields("A", 1, true, 34104, "", 1)},
      {"date: 29 February of a leap year", Line("A", "1", "02/29/92", "", "1"),
       Fields("A", 1, true, 33661, "", 1)},
      {"date: 29 February 1900 is no date", Line("A", "1", "02/29/00", "", "1"),
       Fields("A", 1, false, 0, "", 1)},
      {"date: month 13 is no date", Line("A", "1", "13/01/93", "", "1"),
       Fields("A", 1, false, 0, "", 1)},
      {"date: letters make no date", Line("A", "1", "ab/cd/ef", "", "1"),
       Fields("A", 1, false, 0, "", 1)},
      {"date: an empty part makes no date", Line("A", "1", "  /17/93", "", "1"),
       Fields("A", 1, false, 0, "", 1)},
      {"directory: two spaces and 3", Line("A", "1", "12/31/99", "", "  3"),
       Fields("A", 1, true, 36523, "", 3)},
      {"directory: trailing spaces removed", Line("A", "1", "12/31/99", "", "12 "),
       Fields("A", 1, true, 36523, "", 12)},
      {"directory: letters give 1", Line("A", "1", "12/31/99", "", "abc"),
       Fields("A", 1, true, 36523, "", 1)},
      {"directory: an empty field gives 1", Line("A", "1", "12/31/99", "", ""),
       Fields("A", 1, true, 36523, "", 1)},
      {"directory: a trailing tab is not a space", Line("A", "1", "12/31/99", "", "3\t"),
       Fields("A", 1, true, 36523, "", 1)},
      {"directory: the low 16 bits of a negative number", Line("A", "1", "12/31/99", "", "-1"),
       Fields("A", 1, true, 36523, "", 65535)},
      {"directory: only columns 92-94 count", Line("A", "1", "12/31/99", "", "1234"),
       Fields("A", 1, true, 36523, "", 123)},
      {"description: columns 31-90 only, trimmed",
       Line("A", "1", "12/31/99", "  " + std::string(58, 'd'), "7"),
       Fields("A", 1, true, 36523, std::string(58, 'd'), 7)},
      {"a line of 25 characters: the first day of the start month",
       std::string("SHORT.ZIP         12 05/1"), Fields("SHORT.ZIP", 12, true, 45350, "", 1)},
      {"a line of 29 characters has its whole date", std::string("SHORT.ZIP         12 05/17/93"),
       Fields("SHORT.ZIP", 12, true, 34104, "", 1)},
      {"an empty line", "", Fields("", 0, true, 45350, "", 1)},
      {"a line of 255 characters", std::string(255, 'x'),
       Fields(std::string(12, 'x'), 0, false, 0, std::string(60, 'x'), 1)},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ListingLine got = CutListingLine(c.line);
    // The fields are compared one by one, so that a failure names the field as well as the case.
    EXPECT_EQ(got.Name, c.expected.Name);
    EXPECT_EQ(got.Size, c.expected.Size);
    EXPECT_EQ(got.DateValid, c.expected.DateValid);
    EXPECT_EQ(got.FileDate, c.expected.FileDate);
    EXPECT_EQ(got.Description, c.expected.Description);
    EXPECT_EQ(got.Directory, c.expected.Directory);
  }
}

TEST_F(ListingLineTest, ReadsNothingOutsideTheLine) {
  // Every prefix of a full line, each in a buffer of its own size, so that a read past the end
  // shows under the address sanitizer.
  const std::string full = Line("FFIND29.ZIP", " 528310", "05/17/93", "Fast file finder", "  1");
  // Both ends are included: length 0 is the empty line and the last round takes the full one.
  // Between them the cut falls once at every place inside each field.
  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string prefix = full.substr(0, length);
    const ListingLine got = CutListingLine(prefix);
    // The limits are the widths of the columns, 12 for the name and 60 for the description. They
    // must hold wherever the line ends.
    EXPECT_LE(got.Name.size(), 12u);
    EXPECT_LE(got.Description.size(), 60u);
  }
}

TEST(ImportNames, OnlyPlainNamesArePlaceholders) {
  struct Case {
    const char* name;
    bool plain;
  };
  // A name is refused if it contains a backslash, a slash, a colon or a control character, if it
  // is . or .., or if it is empty. A dot in front and a space inside are allowed, so .PROFILE and
  // A B.TXT pass.
  const Case cases[] = {
      {"GAME.ZIP", true},  {"README", true},     {"A B.TXT", true},     {".PROFILE", true},
      {"..\\EVIL", false}, {"A/B", false},       {"C:GAME.ZIP", false}, {".", false},
      {"..", false},       {"A\x01.ZIP", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlainFileName(c.name), c.plain);
  }
}

}  // namespace
}  // namespace board
