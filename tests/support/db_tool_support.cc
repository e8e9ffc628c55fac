/*
 * Builds sample file records from an index alone, stores them through the importer, changes bytes
 * of the database's files behind the engine's back, and turns the check's findings into text or
 * parsed JSON. A test typically adds samples, closes the database, patches a file and then checks
 * it, looking for a problem at a given place. The JSON side is a recursive parser that fills a
 * tree of Json values, whose look-ups by key give a null value for what is absent.
 */
#include "tests/support/db_tool_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "board/database.h"
#include "board/keys.h"
#include "engine/byte_order.h"
#include "importer/add_file.h"
#include "tests/support/temp_folder.h"

namespace test_support {
namespace {

// SampleFile steps through these 18 words by 5 within a record and by 7 from record to record.
// Neither shares a factor with 18, so the at most seven words of one description differ; a changed
// word count must keep that.
const char* const kWords[] = {"GAME",   "ARCADE",  "SPACE",     "UTILITY", "DISK",  "TOOLS",
                              "EDITOR", "MUSIC",   "PICTURE",   "VIEWER",  "SOUND", "DEMO",
                              "LOADER", "CATALOG", "SHAREWARE", "FONTS",   "MODEM", "PRINT"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
constexpr uint16_t kLongDescription = 600;

std::string FourDigits(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", n);
  return text;
}

// Recursive descent with one cursor, at_: each method starts at its first character, moves past
// what it accepts, and on false leaves at_ near the failure for the message. Value picks the
// method by the first character, and Array and Object call Value again for their parts.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  bool Parse(Json& value, std::string& error) {
    // The comma expression skips trailing white space before testing that nothing is left: "1 2"
    // reads the 1, skips to byte 2 and fails there.
    if (!Value(value) || (Skip(), at_ != text_.size())) {
      error =
          "invalid JSON at byte " + std::to_string(at_) + ": " + std::string(text_.substr(at_, 40));
      return false;
    }
    return true;
  }

 private:
  void Skip() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  bool Literal(std::string_view word) {
    // Near the end substr gives a shorter piece, which then compares unequal; at_ moves only on a
    // match.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool Value(Json& value) {
    Skip();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return Object(value);
    if (c == '[') return Array(value);
    if (c == '"') {
      value.Type = Json::kString;
      return String(value.String);
    }
    if (Literal("true") || Literal("false")) {
      value.Type = Json::kBool;
      // at_ is already past the word, and both words end in 'e'. Four characters back lies 't' in
      // "true" but 'a' in "false".
      value.Bool = text_[at_ - 1] == 'e' && text_[at_ - 4] == 't';
      return true;
    }
    // Sets nothing, so it relies on `value` coming in fresh, with the type kNull.
    if (Literal("null")) return true;
    // strtod needs a terminated string, which a string_view does not promise, hence the copy. A
    // length of 0 means that no number starts here.
    const std::string rest(text_.substr(at_, 40));
    char* end = nullptr;
    value.Number = std::strtod(rest.c_str(), &end);
    const auto length = static_cast<size_t>(end - rest.c_str());
    if (length == 0) return false;
    at_ += length;
    value.Type = Json::kNumber;
    return true;
  }
  bool String(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < text_.size() && text_[at_] != '"') {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++at_ >= text_.size()) return false;
        const char e = text_[at_];
        if (e == 'u') {
          if (at_ + 4 >= text_.size()) return false;
          const long code = std::strtol(std::string(text_.substr(at_ + 1, 4)).c_str(), nullptr, 16);
          out += static_cast<char>(code);  // the tool escapes only control characters this way
          at_ += 5;
          continue;
        }
        const std::string_view plain = "\"\\/";
        if (plain.find(e) == std::string_view::npos && e != 'n' && e != 't' && e != 'r') {
          return false;
        }
        // n, t and r become control characters; a quote, backslash or slash stands for itself.
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        ++at_;
        continue;
      }
      out += text_[at_++];
    }
    if (at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  bool Array(Json& value) {
    value.Type = Json::kArray;
    ++at_;
    Skip();
    // The empty array is settled here because the loop wants a value after the bracket and after
    // each comma, so "[1,]" fails.
    if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
    for (;;) {
      value.Items.emplace_back();
      if (!Value(value.Items.back())) return false;
      Skip();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == ']') return ++at_, true;
      if (text_[at_++] != ',') return false;
    }
  }
  bool Object(Json& value) {
    value.Type = Json::kObject;
    ++at_;
    Skip();
    if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
    for (;;) {
      Skip();
      std::string key;
      if (at_ >= text_.size() || text_[at_] != '"' || !String(key)) return false;
      Skip();
      if (at_ >= text_.size() || text_[at_++] != ':') return false;
      // Must come before Members[key], which inserts the key.
      if (value.Members.count(key) != 0) return false;  // the tool never repeats a key
      if (!Value(value.Members[key])) return false;
      Skip();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '}') return ++at_, true;
      if (text_[at_++] != ',') return false;
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

// The same index gives the same record, so a test can rebuild what it stored. Index 8 gives
// FILE0008.ZIP, size 1000 + 8 * 37 = 1296, area 1 + 8 % 5 = 4, path E:DIR4, an uploader, and the
// repeated-word description, as 8 % 9 is 8.
board::FileRecord SampleFile(int index) {
  board::FileRecord record;
  record.SetFileSize(1000 + index * 37);
  record.SetFileName("FILE" + FourDigits(index) + ".ZIP");
  record.SetFileDate(static_cast<uint16_t>(34104 + index));
  if (index % 5 != 4) record.SetUploader("Demo Sysop");
  std::string description;
  if (index % 9 == 8) {
    description = "Game game, GAME and arcade";
  } else {
    // Three to seven words: index 0 takes words 0, 5 and 10, "GAME TOOLS SOUND".
    for (int w = 0; w < 3 + index % 5; ++w) {
      description +=
          std::string(description.empty() ? "" : " ") + kWords[(index * 7 + w * 5) % kWordCount];
    }
  }
  record.SetDescription(description);
  record.SetFileFlags(index % 11 == 10 ? 0x28 : 0x20);
  const uint16_t area = static_cast<uint16_t>(1 + index % 5);
  record.SetFileArea(area);
  record.SetFilePath("E:DIR" + std::to_string(area));
  board::ChooseKeywords(record);
  if (index % 7 == 6) {
    record.SetLongDescLength(kLongDescription);
    for (uint16_t i = 0; i < kLongDescription; ++i) {
      // The long text follows the fixed part. Its alphabet starts at a letter set by the index,
      // 'g' for index 6, so neighbouring long texts differ.
      record.Bytes[board::kFixedPartBytes + i] = static_cast<uint8_t>('a' + (index + i) % 26);
    }
  }
  return record;
}

// Pass `first` to go on after an earlier batch: (5, 10) adds FILE0010 to FILE0014.
void DbToolFixture::AddSampleFiles(int count, int first) {
  OpenDatabase();
  for (int i = first; i < first + count; ++i) {
    board::FileRecord record = SampleFile(i);
    ASSERT_TRUE(importer::AddFile(record)) << record.FileName();
  }
  CloseDatabase();
}

dbtool::DbCheckReport DbToolFixture::CheckNow(bool crossCheck) {
  return dbtool::CheckDatabase(DatabaseSpec(), {crossCheck, 0});
}

void PatchBytes(const std::string& path, int64_t offset, std::string_view bytes) {
  // "r+b" needs an existing file and does not cut it, so the bytes around the patch stay as they
  // were.
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fseek(file, static_cast<long>(offset), SEEK_SET), 0);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
}

void PatchInt32(const std::string& path, int64_t offset, int32_t value) {
  uint8_t bytes[4];
  engine::StoreInt32(bytes, value);
  PatchBytes(path, offset, std::string_view(reinterpret_cast<const char*>(bytes), 4));
}

void PatchInt16(const std::string& path, int64_t offset, int16_t value) {
  uint8_t bytes[2];
  engine::StoreInt16(bytes, value);
  PatchBytes(path, offset, std::string_view(reinterpret_cast<const char*>(bytes), 2));
}

int32_t ReadInt32At(const std::string& path, int64_t offset) {
  const std::string bytes = ReadBytes(path);
  // Offset 4 of an 8-byte file passes, offset 5 fails and gives 0.
  if (bytes.size() < static_cast<size_t>(offset) + 4) {
    ADD_FAILURE() << path << " has no 4 bytes at " << offset;
    return 0;
  }
  return engine::LoadInt32(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

// A `length` beyond the end makes the file longer, filled with zero bytes.
void Truncate(const std::string& path, int64_t length) {
  ASSERT_EQ(::truncate(path.c_str(), length), 0) << path;
}

// Empty when the report has neither an error nor problems, so it can serve as a test's failure
// message.
std::string ProblemLines(const dbtool::DbCheckReport& report) {
  std::string text = report.Error.empty() ? "" : "error: " + report.Error + "\n";
  for (const dbtool::DbProblem& p : report.Problems) {
    text += dbtool::PlaceText(p) + ": error " + std::to_string(p.Code) + ": " + p.Text + "\n";
  }
  return text;
}

bool HasProblemAt(const dbtool::DbCheckReport& report, const std::string& place, int code) {
  for (const dbtool::DbProblem& p : report.Problems) {
    if (dbtool::PlaceText(p) == place && (code == 0 || p.Code == code)) return true;
  }
  return false;
}

const Json& Json::operator[](const std::string& key) const {
  // Static, so that the returned reference stays valid and look-ups of absent keys can be chained.
  static const Json kNothing;
  const auto at = Members.find(key);
  return at == Members.end() ? kNothing : at->second;
}

bool ParseJson(std::string_view text, Json& value, std::string& error) {
  // Old contents must go: a null would keep the old type, and old keys would count as repeated.
  value = Json();
  return JsonParser(text).Parse(value, error);
}

Json StdoutJson(const std::string& stdoutText) {
  Json value;
  std::string error;
  EXPECT_TRUE(ParseJson(stdoutText, value, error)) << error << stdoutText;
  return value;
}

}  // namespace test_support
