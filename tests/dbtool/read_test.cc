#include "dbtool/read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "board/database.h"
#include "board/keys.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/dialog.h"
#include "engine/status.h"
#include "importer/add_file.h"
#include "platform/clock.h"
#include "platform/host_file.h"
#include "tests/support/db_tool_support.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/station.h"
#include "tests/support/test_lock_driver.h"

namespace dbtool {
namespace {

using test_support::SampleFile;

constexpr int kFiles = 150;

class DbReadTest : public test_support::DbToolFixture {
 protected:
  void SetUp() override {
    DbToolFixture::SetUp();
    for (int i = 0; i < kFiles; ++i) added_.push_back(SampleFile(i));
    // Two more: a name with a character outside the key alphabet, and an 11-letter word.
    added_.push_back(SampleFile(900));
    added_.back().SetFileName("GAME~1.ZIP");
    added_.push_back(SampleFile(901));
    added_.back().ClearKeywords();
    added_.back().SetDescription("Collections of fonts");
    board::ChooseKeywords(added_.back());
    OpenDatabase();
    for (board::FileRecord record : added_) ASSERT_TRUE(importer::AddFile(record));
    CloseDatabase();
    for (board::FileRecord& record : added_) CompactKeywords(record);
  }
  void TearDown() override {
    if (file_ != nullptr) dbtool::CloseAfterReading(file_);
    platform::SetSleepHookForTest(nullptr);
    DbToolFixture::TearDown();
  }

  // The names the query finds, in the order found.
  std::vector<std::string> Names(const KeyQuery& query) {
    if (file_ == nullptr) {
      dbtool::ReadFailure error;
      EXPECT_TRUE(dbtool::OpenForReading(DatabaseSpec(), file_, error)) << error.Text;
      if (file_ == nullptr) return {};
    }
    std::vector<std::string> names;
    dbtool::ReadFailure error;
    bool interrupted = false;
    EXPECT_TRUE(dbtool::WalkQuery(
        *file_, query,
        [&](int32_t, const board::FileRecord& record) {
          names.emplace_back(record.FileName());
          return true;
        },
        error, interrupted))
        << error.Text;
    EXPECT_FALSE(interrupted);
    return names;
  }

  // The names of the added files for which `take` holds, in the order they were added, or sorted
  // by area and name.
  std::vector<std::string> Added(const std::function<bool(const board::FileRecord&)>& take,
                                 bool byAreaAndName) const {
    std::vector<std::pair<uint16_t, std::string>> found;
    for (const board::FileRecord& record : added_) {
      if (take(record)) found.emplace_back(record.FileArea(), std::string(record.FileName()));
    }
    if (byAreaAndName) std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.second);
    return names;
  }

  static bool HasKeyword(const board::FileRecord& record, std::string_view word) {
    for (int j = 1; j <= board::kKeywordCount; ++j) {
      if (record.Keyword(j) == word) return true;
    }
    return false;
  }

  std::vector<board::FileRecord> added_;
  // Null means not open. Whoever opens it, Names or a test, TearDown closes it.
  engine::KeyedFile* file_ = nullptr;
};

TEST_F(DbReadTest, ListsEveryFileByAreaAndName) {
  const auto all = [](const board::FileRecord&) { return true; };
  EXPECT_EQ(Names(dbtool::AllFilesQuery()), Added(all, true));
}

TEST_F(DbReadTest, ListsTheFilesOfOneArea) {
  EXPECT_EQ(Names(dbtool::AreaQuery(3)),
            Added([](const board::FileRecord& r) { return r.FileArea() == 3; }, true));
  EXPECT_TRUE(Names(dbtool::AreaQuery(9)).empty());
  EXPECT_TRUE(Names(dbtool::AreaQuery(0)).empty());
}

// One lookup: the query and the names it must give, in the order of the walk.
struct LookupCase {
  const char* name;
  KeyQuery query;
  std::vector<std::string> expected;
};

// A query need not be spelled as the record is, it only has to pack into the same key. So
// "game|1.zip" finds GAME~1.ZIP, because both odd characters lie outside the key alphabet and
// count as the same one.
TEST_F(DbReadTest, LooksUpByTheKeysOwnMatching) {
  const std::vector<std::string> file7 = {"FILE0007.ZIP"};
  const LookupCase cases[] = {
      {"a name as stored", dbtool::NameQuery("FILE0007.ZIP"), file7},
      {"a name in another letter case", dbtool::NameQuery("file0007.Zip"), file7},
      {"a name with blanks around it", dbtool::NameQuery("  FILE0007.ZIP "), file7},
      {"a name that is not there", dbtool::NameQuery("FILE9999.ZIP"), {}},
      {"another character outside the key alphabet",
       dbtool::NameQuery("game|1.zip"),
       {"GAME~1.ZIP"}},
      {"a word longer than a keyword", dbtool::KeywordQuery("collections"), {"FILE0901.ZIP"}},
      {"a keyword that is not there", dbtool::KeywordQuery("NOTHING"), {}},
      {"an uploader nobody is", dbtool::UploaderQuery("Nobody Here"), {}},
      {"an empty keyword", dbtool::KeywordQuery(""), {}},
      {"an empty uploader", dbtool::UploaderQuery("  "), {}},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Names(c.query), c.expected);
  }
}

TEST_F(DbReadTest, FindsTheNamesThatBeginWithATextInNameOrderThroughTheNameKey) {
  // The expected names: those that begin with `start` (letter case aside, a character outside
  // the key alphabet as any other such character), in the order of the name key.
  const auto beginning = [&](std::string_view start) {
    const std::string key(board::NameKey(start).View());
    const size_t bits = start.size() * 6;
    std::vector<std::pair<std::string, std::string>> found;
    for (const board::FileRecord& record : added_) {
      const std::string name(record.FileName());
      const std::string packed(board::NameKey(name).View());
      bool same = true;
      for (size_t bit = 0; bit < bits && same; ++bit) {
        const auto at = [&](const std::string& k) { return (k[bit / 8] >> (7 - bit % 8)) & 1; };
        same = at(packed) == at(key);
      }
      if (same) found.emplace_back(packed, name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.second);
    return names;
  };
  struct Case {
    const char* start;
    size_t count;  // what `beginning` must give too, so that the case means what it says
  };
  // The starts end at every place within a byte that 6-bit characters can reach.
  const Case cases[] = {
      {"FILE001", 10}, {"file01", 50},      {"FILE0", kFiles + 1},
      {"FILE014", 10}, {"FILE0149.ZIP", 1}, {"FILE0149.Z", 1},
      {"G", 1},        {"game|", 1},        {"", kFiles + 2},
      {"H", 0},        {"FILE2", 0},        {"FILE0149.ZIQ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const std::vector<std::string> expected = beginning(c.start);
    ASSERT_EQ(expected.size(), c.count);
    EXPECT_EQ(Names(dbtool::NamePrefixQuery(c.start)), expected);
  }
  // The walk reads the records of what it finds, not the others: a scan would read all of them.
  int dataReads = 0;
  platform::SetFaultHook([&](platform::FileOp op, int fd, uint64_t, size_t&) {
    if (op == platform::FileOp::kRead && test_support::HostPathOf(fd).ends_with("ALLFILES.DAT")) {
      ++dataReads;
    }
    return 0;
  });
  EXPECT_EQ(Names(dbtool::NamePrefixQuery("FILE001")).size(), 10u);
  platform::SetFaultHook(nullptr);
  EXPECT_GE(dataReads, 10);
  EXPECT_LE(dataReads, 10 * 3) << "the records of ten files, with their tail sections";
}

TEST_F(DbReadTest, FindsEveryFileOfAKeywordAndOfAnUploaderOnce) {
  // Keys 5 and 6 order equal keys by record number, which is the order the files were added.
  const std::vector<std::string> games =
      Added([](const board::FileRecord& r) { return HasKeyword(r, "GAME"); }, false);
  ASSERT_GT(games.size(), 10u);
  EXPECT_EQ(Names(dbtool::KeywordQuery("game")), games);
  const std::vector<std::string> uploaded =
      Added([](const board::FileRecord& r) { return !r.Uploader().empty(); }, false);
  ASSERT_LT(uploaded.size(), added_.size());
  EXPECT_EQ(Names(dbtool::UploaderQuery("demo sysop")), uploaded);
}

TEST_F(DbReadTest, TriesARefusedSlotLockAgainAfterAPause) {
  engine::NetType = 2;
  engine::StationNumber = 5;
  engine::SelectNetwork(true);
  ASSERT_TRUE(engine::EngineOk);
  int pauses = 0;
  platform::SetSleepHookForTest([&](int) { ++pauses; });
  dbtool::ReadFailure error;
  ASSERT_TRUE(dbtool::OpenForReading(DatabaseSpec(), file_, error)) << error.Text;
  test_support::TestLockDriver driver;
  const int32_t slot = engine::lock::kTableOffset + 5;
  int refusals = 3;
  driver.Refuse = [&](const test_support::LockCall& call) {
    return call.Op == test_support::LockCall::kLock && call.Offset == slot && refusals-- > 0;
  };
  EXPECT_EQ(Names(dbtool::NameQuery("FILE0042.ZIP")), std::vector<std::string>{"FILE0042.ZIP"});
  EXPECT_EQ(pauses, 3);
  // Every slot lock taken was given back.
  EXPECT_EQ(driver.Count(test_support::LockCall::kLock) - 3,
            driver.Count(test_support::LockCall::kUnlock));

  // A slot lock that stays refused is reported, not waited for without end.
  driver.Refuse = [&](const test_support::LockCall& call) {
    return call.Op == test_support::LockCall::kLock && call.Offset == slot;
  };
  bool interrupted = false;
  EXPECT_FALSE(dbtool::WalkQuery(
      *file_, dbtool::NameQuery("FILE0042.ZIP"),
      [](int32_t, const board::FileRecord&) { return true; }, error, interrupted));
  EXPECT_NE(error.Text.find("locked"), std::string::npos) << error.Text;
  EXPECT_TRUE(error.Busy);
}

// The data file removed while a walk reads at a reading station: the steps within the check
// interval still read the database as it was, the first one after it ends the walk with the text
// that names the file, and so does every walk after that.
TEST_F(DbReadTest, AFileRemovedDuringAWalkEndsItOnceTheCheckIntervalIsOver) {
  engine::NetType = 2;
  engine::StationNumber = 5;
  engine::SelectNetwork(true);
  ASSERT_TRUE(engine::EngineOk);
  test_support::ScopedClock clock;
  dbtool::ReadFailure error;
  ASSERT_TRUE(dbtool::OpenForReading(DatabaseSpec(), file_, error)) << error.Text;
  int seen = 0;
  bool interrupted = false;
  const auto walk = [&] {
    return dbtool::WalkQuery(
        *file_, dbtool::AllFilesQuery(),
        [&](int32_t, const board::FileRecord&) {
          if (++seen == 10) {
            EXPECT_EQ(std::remove(DataPath().c_str()), 0);
          }
          if (seen == 20) clock.Now += engine::kFilesCheckIntervalMicroseconds;
          return true;
        },
        error, interrupted);
  };
  EXPECT_FALSE(walk());
  EXPECT_EQ(seen, 20);
  EXPECT_FALSE(interrupted);
  EXPECT_FALSE(error.Busy);
  EXPECT_EQ(error.Text, board::RemovedText(file_->DataFile.Name));
  EXPECT_NE(error.Text.find("ALLFILES.DAT"), std::string::npos) << error.Text;
  error = {};
  EXPECT_FALSE(walk());
  EXPECT_EQ(seen, 20);
  EXPECT_EQ(error.Text, board::RemovedText(file_->DataFile.Name));
}

TEST_F(DbReadTest, NamesTheRebuildForADatabaseACutOffChangeLeftBehind) {
  std::string data = test_support::ReadBytes(DataPath());
  // Byte 20 of the data file is the modified byte; 1 stands for a change that was begun and not
  // finished.
  data[20] = 1;
  test_support::WriteBytes(DataPath(), data);
  dbtool::ReadFailure error;
  EXPECT_FALSE(dbtool::OpenForReading(DatabaseSpec(), file_, error));
  // TearDown relies on this null to skip the close.
  EXPECT_EQ(file_, nullptr);
  EXPECT_NE(error.Text.find("10010"), std::string::npos) << error.Text;
  EXPECT_NE(error.Text.find("trzint-db rebuild"), std::string::npos) << error.Text;
  EXPECT_FALSE(error.Busy);
}

}  // namespace
}  // namespace dbtool
