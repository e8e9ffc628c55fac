/*
 * Covers the way from a description to the index keys of a record. Text is upper-cased, trimmed
 * and split into keywords without stop words, then repeated keywords are compacted, and names,
 * uploaders and keywords are packed into keys of fixed length. The tests take these steps one at a
 * time with tables of cases. Keyword results are compared as raw bytes as well as text, because
 * position and zero padding belong to the result, and keys are compared in hex.
 */
#include "board/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"

namespace board {
namespace {

using test_support::ToHex;
using Keywords = std::vector<std::string>;

std::string Hex(const engine::KeyString& key) { return ToHex(key.View()); }

// Empty keywords are skipped, so a gap does not show in this list. The comparison of the raw bytes
// is what notices one.
Keywords KeywordsOf(const FileRecord& record) {
  Keywords keywords;
  for (int j = 1; j <= kKeywordCount; ++j) {
    if (!record.Keyword(j).empty()) keywords.emplace_back(record.Keyword(j));
  }
  return keywords;
}

// The 66 keyword bytes of a record that holds `keywords` as keywords 1, 2, ... and nothing else.
std::string KeywordBytes(const Keywords& keywords) {
  // Each keyword takes a length byte and ten characters padded with zeros. A text must not be
  // longer than ten, since the padding is the capacity minus its size; list entries after the
  // sixth are ignored.
  std::string bytes;
  for (size_t j = 0; j < kKeywordCount; ++j) {
    const std::string text = j < keywords.size() ? keywords[j] : "";
    bytes += static_cast<char>(text.size());
    bytes += text + std::string(kKeywordCapacity - text.size(), '\0');
  }
  return bytes;
}

std::string KeywordBytes(const FileRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.Bytes.data()) + 145, 66);
}

// The lengths follow from packing a character into 6 bits: 12 name characters take 9 bytes, 25
// uploader characters take 150 bits and so 19 bytes, and 10 keyword characters take 60 bits and so
// 8 bytes. Key 2 puts two bytes of area before the name, and key 4 one byte of flags.
TEST(Keys, TableOfTheSixKeys) {
  const std::pair<int, bool> expected[] = {{9, false},  {11, false}, {8, true},
                                           {10, false}, {19, true},  {8, true}};
  ASSERT_EQ(kFileKeys.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(kFileKeys[static_cast<size_t>(k)].Length, expected[k].first);
    EXPECT_EQ(kFileKeys[static_cast<size_t>(k)].DuplicatesAllowed, expected[k].second);
  }
}

TEST(Keys, UpperCasesLettersOfCodePage437) {
  const std::pair<uint8_t, uint8_t> high[] = {
      {0x81, 0x9A}, {0x82, 0x45}, {0x83, 0x41}, {0x84, 0x8E}, {0x85, 0x41},
      {0x86, 0x8F}, {0x87, 0x80}, {0x88, 0x45}, {0x89, 0x45}, {0x8A, 0x45},
      {0x8B, 0x49}, {0x8C, 0x49}, {0x8D, 0x49}, {0x91, 0x92}, {0x93, 0x4F},
      {0x94, 0x99}, {0x95, 0x4F}, {0x96, 0x55}, {0x97, 0x55}, {0x98, 0x59},
      {0xA0, 0x41}, {0xA1, 0x49}, {0xA2, 0x4F}, {0xA3, 0x55}, {0xA4, 0xA5}};
  std::vector<int> expected(256);
  // The order matters: each byte first maps to itself, then the plain letters and the accented
  // ones overwrite their entries. Bytes without a rule are thereby checked to stay unchanged.
  for (int c = 0; c < 256; ++c) expected[static_cast<size_t>(c)] = c;
  for (int c = 'a'; c <= 'z'; ++c) expected[static_cast<size_t>(c)] = c - 32;
  for (const auto& [from, to] : high) expected[from] = to;
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(UpperCase(static_cast<uint8_t>(c)), expected[static_cast<size_t>(c)]);
  }
  // The characters ` and { lie directly before a and behind z, so they show that the letter range
  // is not one too wide. The bytes 9Ah and FFh stay as they are.
  EXPECT_EQ(UpperCase(std::string_view("caf\x82 z`{\x9a\xff")), "CAFE Z`{\x9a\xff");
}

TEST(Keys, TrimsControlCharactersAndSpaces) {
  // Bytes up to the space are removed from both ends, while 7Fh and everything from 80h stay, so
  // bytes have to be compared as unsigned. The text with zero bytes carries its length of 7,
  // because a plain literal would end at the first zero.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"   ", ""},
      {" GAME ", "GAME"},
      {"\t\r\nGAME\x1a", "GAME"},
      {std::string_view("\0GA ME\0", 7), "GA ME"},
      {"!GAME\x7f", "!GAME\x7f"},
      {"\x80GAME\xff", "\x80GAME\xff"},
  };
  for (const auto& [text, trimmed] : cases) {
    SCOPED_TRACE(ToHex(text));
    EXPECT_EQ(Trim(text), trimmed);
  }
}

TEST(Keys, RecognisesStopWords) {
  // A word has to match as a whole, in either letter case and without trimming: a space behind THE
  // or a longer word such as THEM makes it an ordinary word.
  const std::pair<std::string_view, bool> cases[] = {
      {"OF", true},          {"the", true},   {"At", true},   {"THIS", true}, {"for", true},
      {"From", true},        {"to", true},    {"YOUR", true}, {"you", true},  {"i", true},
      {"IT", true},          {"that", true},  {"JUST", true}, {"a", true},    {"", false},
      {"THE ", false},       {"THEM", false}, {"AN", false},  {"OFF", false}, {"TH", false},
      {"YOURSELVES", false}, {"\x84", false},
  };
  for (const auto& [word, stop] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(IsStopWord(word), stop);
  }
}

struct ChooseCase {
  const char* name;
  std::string_view description;
  Keywords keywords;
};

// Only spaces and commas separate words, so a tab stays part of its word and keeps \tTHE from
// matching a stop word. Repeats are kept here; UTILITIES appears twice and is left to the
// compacting step. The literals split after \x87 and \x80 keep the following letter from being
// read as another hex digit.
const ChooseCase kChooseCases[] = {
    {"stop words skipped", "The best shareware of the year", {"BEST", "SHAREWARE", "YEAR"}},
    {"comma delimits too",
     "Utilities,tools,disk utilities",
     {"UTILITIES", "TOOLS", "DISK", "UTILITIES"}},
    {"long word cut to 10", "Abcdefghijklmn game", {"ABCDEFGHIJ", "GAME"}},
    {"eight words keep six",
     "one two three four five six seven eight",
     {"ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX"}},
    {"only stop words", "of the at this for from to your you i it that just a", {}},
    {"empty description", "", {}},
    {"runs of delimiters", ",, ,,word,, ", {"WORD"}},
    {"stop words do not count towards six",
     "x of y of z of w of v of u of t",
     {"X", "Y", "Z", "W", "V", "U"}},
    {"code-page-437 letters upper-cased",
     "\x82t\x82 \x87"
     "a",
     {"ETE",
      "\x80"
      "A"}},
    {"tab is part of a word", "\tTHE the", {"\tTHE"}},
    {"cut word compared as cut", "Thereforexyz", {"THEREFOREX"}},
};

TEST(Keys, ChoosesKeywordsFromTheDescription) {
  for (const ChooseCase& c : kChooseCases) {
    SCOPED_TRACE(c.name);
    FileRecord record;
    record.SetDescription(c.description);
    ChooseKeywords(record);
    EXPECT_EQ(KeywordsOf(record), c.keywords);
    // The list above ignores gaps and padding; the bytes show that the words fill the keywords
    // from 1 on and that everything behind them is zero.
    EXPECT_EQ(ToHex(KeywordBytes(record)), ToHex(KeywordBytes(c.keywords)));
  }
}

TEST(Keys, ChoosesFromTheStoredDescriptionOnly) {
  // The description field holds 60 characters; a 61st word character never becomes a keyword.
  FileRecord record;
  // 58 commas and five characters make 63, so the field keeps the commas and ab. The word cd is
  // lost before keywords are chosen.
  record.SetDescription(std::string(58, ',') + "ab cd");
  ChooseKeywords(record);
  EXPECT_EQ(KeywordsOf(record), Keywords({"AB"}));
}

struct CompactCase {
  const char* name;
  Keywords before;  // keywords 1 to 6, "" for an empty one
  Keywords after;
};

// Two keywords count as equal when their packed forms are, so letter case does not matter and C{}
// equals C, as { and } pack like spaces. Keyword 1 is trimmed before the comparison but the later
// ones are not: \tGAME before GAME leaves one, GAME before \tGAME leaves two. Three equal keywords
// leave two as well.
const CompactCase kCompactCases[] = {
    {"repeat removed", {"GAME", "ARCADE", "GAME"}, {"GAME", "ARCADE"}},
    {"pair", {"GAME", "GAME"}, {"GAME"}},
    {"third finds keyword 1, which is never emptied", {"GAME", "GAME", "GAME"}, {"GAME", "GAME"}},
    {"packed forms ignore case", {"ZIP", "UTIL", "zip"}, {"ZIP", "UTIL"}},
    {"six different unchanged",
     {"DOS", "WIN", "UNIX", "OS2", "MAC", "AMIGA"},
     {"DOS", "WIN", "UNIX", "OS2", "MAC", "AMIGA"}},
    {"chosen from a description",
     {"UTILITIES", "TOOLS", "DISK", "UTILITIES"},
     {"UTILITIES", "TOOLS", "DISK"}},
    {"kept keywords upper-cased", {"zip", "util"}, {"ZIP", "UTIL"}},
    {"gap closed", {"GAME", "", "ARC", "", "", "DOS"}, {"GAME", "ARC", "DOS"}},
    {"trimmed before comparing", {"\tGAME ", "GAME"}, {"GAME"}},
    {"compared with the keywords as they were, before trimming",
     {"GAME", "\tGAME"},
     {"GAME", "GAME"}},
    {"characters outside the alphabet", {"C{}", "C"}, {"C{}"}},
    {"an emptied keyword still empties one that packs to nothing",
     {"GAME", "GAME", "{}"},
     {"GAME"}},
    {"none", {}, {}},
};

TEST(Keys, CompactsKeywords) {
  for (const CompactCase& c : kCompactCases) {
    SCOPED_TRACE(c.name);
    FileRecord record;
    // Keywords are numbered from 1 while the list starts at 0. A list shorter than six leaves the
    // remaining keywords empty.
    for (size_t j = 0; j < c.before.size(); ++j) record.SetKeyword(j + 1, c.before[j]);
    CompactKeywords(record);
    EXPECT_EQ(ToHex(KeywordBytes(record)), ToHex(KeywordBytes(c.after)));
  }
}

// Key3Extra is not set and stays 0, and the flags lack the bit 8, so the cases below can change
// one field at a time.
FileRecord SampleRecord() {
  FileRecord record;
  record.SetFileName("FILE.ZIP");
  record.SetFileArea(5);
  record.SetFileDate(1000);
  record.SetFileFlags(0x20);
  record.SetUploader("JO DOE");
  return record;
}

// Each character becomes its upper-case code minus 32, in 6 bits. F, I, L, E are 38, 41, 44, 37
// and fill the bytes 9A 9B 25; the dot and ZIP are 14, 58, 41, 48 and fill 3B AA 70. The four
// missing characters pack as zeros, just like spaces.
constexpr const char* kFileZip = "9A 9B 25 3B AA 70 00 00 00";

struct KeyCase {
  const char* name;
  // A plain function pointer, so the change of a case must not capture anything.
  void (*change)(FileRecord&);
  int k;
  std::string hex;
};

// Numbers stand high byte first, so that comparing bytes orders them by value. The extra number of
// key 3 also has its sign bit flipped: 0 becomes 80 00 00 00 and -1 becomes 7F FF FF FF, which
// sorts before it. Key 4 starts with 31 if the flags contain 8 and with 30 if not. An empty
// uploader gives no key, while a single space gives one of 19 zero bytes.
const KeyCase kKeyCases[] = {
    {"key 1 is the packed name", [](FileRecord&) {}, 1, kFileZip},
    {"key 1 ignores letter case", [](FileRecord& r) { r.SetFileName("file.zip"); }, 1, kFileZip},
    {"key 1 treats 80h and above as spaces", [](FileRecord& r) { r.SetFileName("FILE.ZIP\x81"); },
     1, kFileZip},
    {"key 1 of a full name", [](FileRecord& r) { r.SetFileName("ABCDEFGHIJKL"); }, 1,
     "86 28 E4 96 69 E8 A6 AA EC"},
    {"key 2 is area then name", [](FileRecord&) {}, 2, std::string("00 05 ") + kFileZip},
    {"key 2 area above 255", [](FileRecord& r) { r.SetFileArea(0x1234); }, 2,
     std::string("12 34 ") + kFileZip},
    {"key 3 area, day, extra", [](FileRecord&) {}, 3, "00 05 03 E8 80 00 00 00"},
    {"key 3 extra sorts signed", [](FileRecord& r) { r.SetKey3Extra(-1); }, 3,
     "00 05 03 E8 7F FF FF FF"},
    {"key 4 flags 20h", [](FileRecord&) {}, 4, std::string("30 ") + kFileZip},
    {"key 4 flags 28h", [](FileRecord& r) { r.SetFileFlags(0x28); }, 4,
     std::string("31 ") + kFileZip},
    {"key 4 flags with every bit but 8", [](FileRecord& r) { r.SetFileFlags(0xFFF7); }, 4,
     std::string("30 ") + kFileZip},
    {"key 5 is the packed uploader", [](FileRecord&) {}, 5,
     "AA F0 24 BE 50 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"key 5 of a single space", [](FileRecord& r) { r.SetUploader(" "); }, 5,
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"key 5 holds 25 characters", [](FileRecord& r) { r.SetUploader(std::string(25, 'Z')); }, 5,
     "EB AE BA EB AE BA EB AE BA EB AE BA EB AE BA EB AE BA E8"},
    {"no key 5 without uploader", [](FileRecord& r) { r.SetUploader(""); }, 5, ""},
    {"no key 0", [](FileRecord&) {}, 0, ""},
    {"keywords are not built by number", [](FileRecord&) {}, 6, ""},
    {"no key 7", [](FileRecord&) {}, 7, ""},
    {"no key -1", [](FileRecord&) {}, -1, ""},
};

TEST(Keys, BuildsTheKeysOfARecord) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    FileRecord record = SampleRecord();
    c.change(record);
    const engine::KeyString key = BuildKey(record, c.k);
    EXPECT_EQ(Hex(key), c.hex);
    // A caller that already has the name key may pass it in. The result must be the same, also for
    // keys that do not contain the name.
    EXPECT_EQ(Hex(BuildKey(record, c.k, NameKey(record.FileName()))), c.hex)
        << "with the name key at hand";
    // An empty key means that the record has none for this number. The check also keeps 0, 7 and
    // -1 from being used as an index into the table of six.
    if (key.Length > 0) {
      EXPECT_EQ(key.Length, kFileKeys[static_cast<size_t>(c.k - 1)].Length);
    }
  }
}

// Zero bytes behind a name pack like spaces, so a name padded to 12 finds the same key. An empty
// name still gives a key of nine zeros, unlike an empty keyword, which gives none.
TEST(Keys, NameKeyIsThatOfTheNameAlone) {
  EXPECT_EQ(Hex(NameKey("FILE.ZIP")), kFileZip);
  EXPECT_EQ(Hex(NameKey(std::string_view("FILE.ZIP\0\0\0\0", 12))), kFileZip);
  EXPECT_EQ(Hex(NameKey("")), "00 00 00 00 00 00 00 00 00");
}

TEST(Keys, BuildsKeywordKeys) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"", ""},
      {"GAME", "9E 1B 65 00 00 00 00 00"},
      {"game", "9E 1B 65 00 00 00 00 00"},
      {" ", "00 00 00 00 00 00 00 00"},
      {"ABCDEFGHIJ", "86 28 E4 96 69 E8 A6 A0"},
  };
  for (const auto& [keyword, hex] : cases) {
    SCOPED_TRACE(keyword);
    EXPECT_EQ(Hex(KeywordKey(keyword)), hex);
  }
}

}  // namespace
}  // namespace board
