/*
 * Pins down the platform text helpers by example: reading and writing whole numbers, trimming,
 * padding, cutting columns, splitting words and ending a path with a backslash. The larger sets of
 * examples stand in tables that one loop runs through, where SCOPED_TRACE puts the row's name into
 * a failure message. Expected values are literals, so no helper is checked against another.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace platform {
namespace {

// An empty `value` means the whole text is refused; a good start is not enough, so "1A" gives
// nothing rather than 1.
struct NumberCase {
  const char* name;
  std::string_view text;
  std::optional<int32_t> value;
};
// The limits are not symmetric: 2147483648 is refused but -2147483648 is accepted, so the sign
// counts in the range check. Hexadecimal has the same signed range: $FFFFFFFF is refused and does
// not become -1.
const NumberCase kNumberCases[] = {
    {"leading spaces are skipped", "  12345", 12345},
    {"a space inside the digits", "12 345", std::nullopt},
    {"letters", "abc", std::nullopt},
    {"empty text", "", std::nullopt},
    {"only spaces", "   ", std::nullopt},
    {"trailing space", "12 ", std::nullopt},
    {"plus sign", "+7", 7},
    {"minus sign", "-42", -42},
    {"sign alone", "-", std::nullopt},
    {"hexadecimal", "$1F", 31},
    {"hexadecimal lower case", "$ff", 255},
    {"negative hexadecimal", "-$10", -16},
    {"dollar alone", "$", std::nullopt},
    {"hex digit in a decimal number", "1A", std::nullopt},
    {"largest value", "2147483647", 2147483647},
    {"one above the largest", "2147483648", std::nullopt},
    {"smallest value", "-2147483648", INT32_MIN},
    {"one below the smallest", "-2147483649", std::nullopt},
    {"largest hexadecimal", "$7FFFFFFF", 2147483647},
    {"hexadecimal beyond the signed range", "$FFFFFFFF", std::nullopt},
    {"very long number does not overflow", "99999999999999999999999", std::nullopt},
    {"leading zeros", "00042", 42},
};

TEST(Text, ParsesWholeNumbers) {
  for (const NumberCase& c : kNumberCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseNumber(c.text), c.value);
  }
}

struct TrimCase {
  const char* name;
  std::string_view text;
  std::string both, leading, trailing;
};
// The explicit lengths 8 and 5 keep the zero byte at the end, where a plain literal would stop.
// The high-code literals are split because \xFF directly followed by A would be read as one longer
// hexadecimal escape.
const TrimCase kTrimCases[] = {
    {"spaces at both ends", "  GAME.ZIP  ", "GAME.ZIP", "GAME.ZIP  ", "  GAME.ZIP"},
    {"control characters count as blanks", std::string_view("\t\x01 A B\r\x00", 8), "A B",
     std::string("A B\r\x00", 5), "\t\x01 A B"},
    {"inner blanks stay", "A  B", "A  B", "A  B", "A  B"},
    {"all blank", " \t ", "", "", ""},
    {"code 33 is not blank", "!x!", "!x!", "!x!", "!x!"},
    {"high codes are not blank",
     "\xFF"
     "A\xFF",
     "\xFF"
     "A\xFF",
     "\xFF"
     "A\xFF",
     "\xFF"
     "A\xFF"},
};

TEST(Text, TrimsBlanks) {
  for (const TrimCase& c : kTrimCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Trim(c.text), c.both);
    EXPECT_EQ(TrimLeading(c.text), c.leading);
    EXPECT_EQ(TrimTrailing(c.text), c.trailing);
  }
}

TEST(Text, PadsWithoutCutting) {
  EXPECT_EQ(PadRight("GAMES", 8), "GAMES   ");
  EXPECT_EQ(PadLeft("7", 3), "  7");
  EXPECT_EQ(PadRight("TOO LONG", 3), "TOO LONG");
  EXPECT_EQ(PadLeft("TOO LONG", 3), "TOO LONG");
  EXPECT_EQ(PadRight("", 2), "  ");
}

TEST(Text, TakesColumns) {
  // Columns count from 1 and the third argument is a length: column 5 is the G, and nine
  // characters take in four blanks after GAMES.
  EXPECT_EQ(Columns("    GAMES     Games", 5, 9), "GAMES    ");
  EXPECT_EQ(Columns("0123456789", 5, 9), "456789");
  EXPECT_EQ(Columns("0123", 5, 9), "");
  EXPECT_EQ(Columns("0123", 4, 9), "3");
  EXPECT_EQ(Columns("0123456789", 3), "23456789");
  // Column 0 lies before the text and gives nothing; it is not taken as column 1.
  EXPECT_EQ(Columns("0123", 0, 2), "");
}

TEST(Text, WritesNumbers) {
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(36523), "36523");
  EXPECT_EQ(NumberText(-10140), "-10140");
}

struct WordCase {
  const char* name;
  std::string_view text;
  std::string_view delimiters;
  int count;
  std::vector<std::string> words;
};
// With no delimiters nothing can split the text, so "A B" counts as one word, blank included.
const WordCase kWordCases[] = {
    {"single spaces", "THE QUICK FOX", " ", 3, {"THE", "QUICK", "FOX"}},
    {"runs of delimiters and ends", "  A,,B ,C  ", " ,", 3, {"A", "B", "C"}},
    {"no words", " , ", " ,", 0, {}},
    {"empty text", "", " ", 0, {}},
    {"no delimiter in the text", "WORD", " ", 1, {"WORD"}},
    {"empty delimiter set", "A B", "", 1, {"A B"}},
};

TEST(Text, CountsAndExtractsWords) {
  for (const WordCase& c : kWordCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WordCount(c.text, c.delimiters), c.count);
    for (int n = 1; n <= c.count; ++n) {
      EXPECT_EQ(ExtractWord(n, c.text, c.delimiters), c.words[static_cast<size_t>(n - 1)]);
    }
    EXPECT_EQ(ExtractWord(c.count + 1, c.text, c.delimiters), "");
    EXPECT_EQ(ExtractWord(0, c.text, c.delimiters), "");
  }
}

TEST(Text, AddsBackslashWhereNeeded) {
  EXPECT_EQ(AddBackslash("C:\\FILES"), "C:\\FILES\\");
  EXPECT_EQ(AddBackslash("C:\\FILES\\"), "C:\\FILES\\");
  // A bare drive stays as it is, since a backslash would turn the drive's current folder into its
  // root.
  EXPECT_EQ(AddBackslash("E:"), "E:");
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(AddBackslash("AREA01"), "AREA01\\");
}

}  // namespace
}  // namespace platform
