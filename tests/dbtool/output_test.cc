/*
 * Checks the text and JSON that trzint-db writes: dates, stored bytes as glyphs, tables of files
 * and the report of a database check. Records and reports are built in memory and written to
 * string streams, so no database is opened. JSON is parsed back and compared by value, which
 * leaves its layout free, while text is compared by its exact lines or parts of them. A FileTable
 * takes its rows through Add and is complete only after Finish, so its output is read after that
 * call.
 */
#include "dbtool/output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/db_tool_support.h"

namespace dbtool {
namespace {

using test_support::Json;

TEST(DbOutput, WritesStoredDatesAsMonthDayYearAndAsIso8601) {
  struct Case {
    uint16_t day;
    const char* text;
    const char* iso;
  };
  // Day 0 is 1 January 1900. Day 59 is 31 + 28 days later, 1 March, as 1900 is no leap year; 2000
  // is one, so 1 March is 60 days after 1 January, day 36524, which gives 36584. The last case is
  // the largest day 16 bits can hold.
  const Case cases[] = {
      {0, "01/01/00", "1900-01-01"},     {59, "03/01/00", "1900-03-01"},
      {34104, "05/17/93", "1993-05-17"}, {36523, "12/31/99", "1999-12-31"},
      {36584, "03/01/00", "2000-03-01"}, {65535, "06/06/79", "2079-06-06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    EXPECT_EQ(dbtool::DateText(c.day), c.text);
    EXPECT_EQ(dbtool::IsoDateText(c.day), c.iso);
  }
}

// A host path may hold any bytes, but JSON must be UTF-8. Valid sequences stay as they are, and
// bytes that form none are shown as their code page 437 characters.
TEST(DbOutput, KeepsJsonValidUtf8ForHostPathsThatAreNot) {
  struct Case {
    const char* name;
    std::string database;
    std::string shown;
  };
  // Overlong forms and surrogates follow the bit pattern of UTF-8 but are not valid in it, so they
  // must not pass through. Control bytes stay themselves here: 7Fh is not turned into the house
  // that Utf8Text shows for a stored byte.
  const Case cases[] = {
      {"UTF-8 stays", "/srv/b\xC3\xBCro/ALLFILES", "/srv/büro/ALLFILES"},
      {"code page 437", "C:\\CAF\x90\\ALLFILES", "C:\\CAFÉ\\ALLFILES"},
      {"a cut sequence", "/x\xC3", "/x├"},
      {"an overlong form", "/\xC0\xAF", "/└»"},
      {"a surrogate", "/\xED\xA0\x80", "/φáÇ"},
      {"a control byte", std::string("/a\x01\x7F", 4), "/a\x01\x7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream json;
    // The same bytes go in twice, as the database's name and as the error given to Finish, since
    // both can carry a host path.
    dbtool::FileTable table(json, true, "list", c.database, {});
    table.Finish(c.database);
    Json value;
    std::string error;
    ASSERT_TRUE(test_support::ParseJson(json.str(), value, error)) << error << json.str();
    EXPECT_EQ(value["database"].String, c.shown);
    EXPECT_EQ(value["error"].String, c.shown);
  }
}

TEST(DbOutput, ShowsEveryByteAsItsGlyphAndKeepsJsonValid) {
  // NUL and FFh are blank on the PC; 07h a bullet, 82h an e with acute, 7Fh a house.
  const std::string bytes("\x00\x07\x22\x5C\x7F\x82\xFF", 7);
  EXPECT_EQ(dbtool::Utf8Text(bytes), " •\"\\⌂é ");
  // JsonString adds the quotation marks itself, so its result can be parsed as a whole document.
  const std::string quoted = dbtool::JsonString(bytes);
  Json value;
  std::string error;
  ASSERT_TRUE(test_support::ParseJson(quoted, value, error)) << error << quoted;
  EXPECT_EQ(value.String, " •\"\\⌂é ");
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const std::string one = dbtool::JsonString(std::string(1, static_cast<char>(c)));
    ASSERT_TRUE(test_support::ParseJson(one, value, error)) << error << one;
    // JSON allows no raw byte below 20h within a string. The cast matters where char is signed:
    // the UTF-8 bytes from 80h up would be negative and fail the check.
    for (const char byte : one) EXPECT_GE(static_cast<unsigned char>(byte), 0x20);
  }
}

TEST(DbOutput, WritesATableOfFilesAsTextAndAsJson) {
  board::FileRecord record;
  record.SetFileName("GAME.ZIP");
  record.SetFileSize(123456);
  record.SetFileDate(34104);
  record.SetFileArea(2);
  record.SetFilePath("E:GAMES");
  record.SetDescription("Space game");
  record.SetUploader("Demo Sysop");
  record.SetKeyword(1, "SPACE");
  record.SetKeyword(2, "GAME");
  // Area numbers count from 1, so area 2 is "Games", the second name.
  const std::vector<std::string> areas = {"Utilities", "Games"};

  std::ostringstream text;
  dbtool::FileTable table(text, false, "list", "DB\\ALLFILES", areas);
  table.Add(7, record);
  record.SetFileArea(9);  // no such area: no name
  table.Add(8, record);
  table.Finish();
  // Columns are padded to a fixed width: "Games" and 25 blanks make 30, "Space game" and 50 blanks
  // make 60. An area without a name keeps its 30 blanks, so the columns after it stay in line.
  const std::string row = "GAME.ZIP          123456  05/17/93      2 Games" + std::string(25, ' ') +
                          "  E:GAMES           Space game" + std::string(50, ' ') + "  SPACE GAME";
  const std::string noArea = "GAME.ZIP          123456  05/17/93      9 " + std::string(30, ' ') +
                             "  E:GAMES           Space game" + std::string(50, ' ') +
                             "  SPACE GAME";
  std::istringstream lines(text.str());
  std::string header, first, second, count;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, count);
  EXPECT_EQ(first, row);
  EXPECT_EQ(second, noArea);
  EXPECT_EQ(count, "2 files");

  std::ostringstream json;
  dbtool::FileTable jsonTable(json, true, "find", "C:\\DB\\ALLFILES", areas);
  // The record still has area 9 from the text table, and the name is checked below.
  record.SetFileArea(2);
  jsonTable.Add(7, record);
  // A listing that breaks off still gives the rows written so far and their count, with the error
  // beside them.
  jsonTable.Finish("cut short");
  Json value;
  std::string error;
  ASSERT_TRUE(test_support::ParseJson(json.str(), value, error)) << error << json.str();
  EXPECT_EQ(value["command"].String, "find");
  EXPECT_EQ(value["database"].String, "C:\\DB\\ALLFILES");
  EXPECT_EQ(value["count"].Int(), 1);
  EXPECT_EQ(value["error"].String, "cut short");
  const Json& file = value["files"][0];
  EXPECT_EQ(file["record"].Int(), 7);
  EXPECT_EQ(file["areaName"].String, "Games");
  EXPECT_EQ(file["date"].String, "1993-05-17");
  ASSERT_EQ(file["keywords"].Items.size(), 2u);
  EXPECT_EQ(file["keywords"][1].String, "GAME");
}

TEST(DbOutput, WritesTheCheckReportAsJsonWithEveryPlace) {
  dbtool::DbCheckReport report;
  report.Readable = true;
  // The numbers after the file are key, page, entry, record and error, and a zero in the first
  // four leaves that part out of the place. So 3, 17, 5, 0 reads "index key 3 page 17 entry 5",
  // and 0, 0, 0, 12 in the data file reads "data record 12".
  report.Problems = {
      {DbFile::kData, 0, 0, 0, 0, 10010, "the modified byte is set"},
      {DbFile::kData, 0, 0, 0, 12, 10200, "the record (A\"B) has no key 1 entry"},
      {DbFile::kIndex, 0, 0, 0, 0, 10070, "the index file has 5 bytes"},
      {DbFile::kIndex, 3, 0, 0, 0, 10180, "header"},
      {DbFile::kIndex, 3, 17, 0, 0, 10180, "page"},
      {DbFile::kIndex, 3, 17, 5, 0, 10200, "entry"},
      {DbFile::kDialog, 0, 0, 0, 0, 10180, "journal"},
  };
  report.Notes = {"a note"};
  std::ostringstream out;
  dbtool::WriteCheckReport(out, true, "DB\\ALLFILES", report);
  Json value;
  std::string error;
  ASSERT_TRUE(test_support::ParseJson(out.str(), value, error)) << error << out.str();
  EXPECT_FALSE(value["sound"].Bool);
  const std::vector<std::string> places = {"data header",         "data record 12",
                                           "index file",          "index key 3 header",
                                           "index key 3 page 17", "index key 3 page 17 entry 5",
                                           "dialog file"};
  // Fatal, as the loop pairs problems with places by position. The text with a quotation mark in
  // it must come back from JSON unchanged.
  ASSERT_EQ(value["problems"].Items.size(), places.size());
  for (size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(value["problems"][i]["place"].String, places[i]);
    EXPECT_EQ(value["problems"][i]["text"].String, report.Problems[i].Text);
  }
  EXPECT_EQ(value["notes"][0].String, "a note");

  std::ostringstream text;
  // The same report as text: a line holds the place, the error number and the problem's own text,
  // and the count stands before the advice.
  WriteCheckReport(text, false, "DB\\ALLFILES", report);
  EXPECT_NE(text.str().find("index key 3 page 17 entry 5: error 10200: entry\n"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("7 problems found. Run `trzint-db reset-dialog`"), std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace dbtool
