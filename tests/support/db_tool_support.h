// Test support of the database tool: sample files stored through the importer's AddFile, byte
// patches of the database's files, and a small reader of the tool's JSON output.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/file_record.h"
#include "dbtool/check.h"
#include "tests/support/file_database.h"

namespace test_support {

// Sample file `index` (0-based) as the import run prepares it: names "FILE0000.ZIP" on, five
// areas, an uploader on all but every fifth, keywords chosen from a description that varies, a
// repeated keyword on every ninth (so that two keywords share an entry), and a long description
// on every seventh (stored with tail sections).
board::FileRecord SampleFile(int index);

// A board folder with a database that tests fill with sample files through AddFile.
class DbToolFixture : public FileDatabaseFixture {
 public:
  // Opens the database (creating it), adds samples `first` .. `first + count - 1`, closes it.
  void AddSampleFiles(int count, int first = 0);
  dbtool::DbCheckReport CheckNow(bool crossCheck = true);

  std::string At(const std::string& name) const { return Path(name); }
  std::string DataPath() const { return Path("DB/ALLFILES.DAT"); }
  std::string IndexPath() const { return Path("DB/ALLFILES.IX"); }
  std::string DialogPath() const { return Path("DB/ALLFILES.DIA"); }
};

// Writes `bytes` at `offset` of the file at `path` (which must be long enough, or grows).
void PatchBytes(const std::string& path, int64_t offset, std::string_view bytes);
void PatchInt32(const std::string& path, int64_t offset, int32_t value);
void PatchInt16(const std::string& path, int64_t offset, int16_t value);
int32_t ReadInt32At(const std::string& path, int64_t offset);
void Truncate(const std::string& path, int64_t length);

// "index key 3 page 17 entry 5: error 10200: ..." lines of every problem, for messages.
std::string ProblemLines(const dbtool::DbCheckReport& report);
// True when some problem lies at `place` (PlaceText) with `code` (0: any code).
bool HasProblemAt(const dbtool::DbCheckReport& report, const std::string& place, int code = 0);

// A parsed JSON value; objects keep their keys sorted.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } Type = kNull;
  bool Bool = false;
  double Number = 0;
  std::string String;
  std::vector<Json> Items;
  std::map<std::string, Json> Members;

  const Json& operator[](const std::string& key) const;  // a null value when absent
  const Json& operator[](size_t index) const { return Items.at(index); }
  int64_t Int() const { return static_cast<int64_t>(Number); }
};

// Parses `text` (one JSON value, white space around it allowed). False with `error` on anything
// that is not valid JSON.
bool ParseJson(std::string_view text, Json& value, std::string& error);
// The JSON value a program printed on standard output, which must be valid JSON (a failed
// expectation otherwise, and a null value).
Json StdoutJson(const std::string& stdoutText);

}  // namespace test_support
