/*
 * Turns what the tool found into bytes on a stream, each report either as text lines or, when
 * `json` is set, as one JSON object with a line end. Strings take one of two ways out: bytes of a
 * record are mapped glyph by glyph (Utf8Text, JsonString), while messages and host paths go
 * through JsonText, which keeps the UTF-8 it finds. FileTable alone keeps state between calls: its
 * constructor opens the table, Add writes and counts rows, and Finish must come last, once, to
 * close what the constructor opened. The other writers print a finished report in one call and
 * change nothing in it.
 */
#include "dbtool/output.h"

#include <algorithm>
#include <cstdio>

#include "board/keys.h"
#include "engine/status.h"
#include "platform/dates.h"
#include "platform/text.h"
#include "ui/cp437.h"

namespace dbtool {
namespace {

// The heading line in FileTable's constructor and the rows of Add pad with the same widths, so a
// change here moves both. The date has no constant: its heading is "Date" and four blanks, eight
// columns like mm/dd/yy.
constexpr size_t kNameWidth = 12;
constexpr size_t kSizeWidth = 10;
constexpr size_t kAreaWidth = 5;
constexpr size_t kAreaNameWidth = 30;
constexpr size_t kPathWidth = 16;
constexpr size_t kDescriptionWidth = 60;
constexpr std::string_view kGap = "  ";

// Writes one to three bytes and has no four-byte form, so `c` must stay below 0x10000, as the
// code-page-437 glyphs do. U+00E9 becomes C3 A9 (0xE9 >> 6 is 3, the low six bits are 0x29);
// U+2592 becomes E2 96 92.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
size_t Utf8SequenceLength(std::string_view text) {
  // The lead byte is read before any size is tested, so `text` must not be empty; JsonText calls
  // this only while bytes are left. The cast matters where char is signed: 0xC3 would otherwise
  // compare as a negative number.
  const auto at = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = at(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 are left out because they could only lead a two-byte form of a character that
  // fits in one byte, which UTF-8 forbids.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After 0xE0 a second byte below 0xA0 would spell a value under 0x800, which has a shorter
    // form.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After 0xF0 a second byte below 0x90 would spell a value under 0x10000; after 0xF4 one above
    // 0x8F would pass U+10FFFF, the last code point.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size comes first: at(1) may be read only once the sequence is known to fit. A sequence cut
  // off by the end of the text therefore gives 0.
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// Well-formed UTF-8 wins over code page 437: the bytes C3 A9 stay as they are, while a lone 0x82
// can lead no sequence and is written as its glyph, again C3 A9. Bytes of a record belong in
// JsonString instead, since two of them may happen to form a valid sequence.
std::string JsonText(std::string_view bytes) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    // Quotes, backslashes and control bytes must be caught before the UTF-8 test, which takes
    // every byte below 0x80 as a sequence of one and would copy them unescaped.
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
      ++i;
    } else if (const size_t length = Utf8SequenceLength(bytes.substr(i)); length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      // Only bytes from 0x80 up get here, so the glyph needs no escape. Just one byte is consumed,
      // and the next one is tried again as the start of a sequence.
      AppendUtf8(out, ui::Cp437Glyph(byte));
      ++i;
    }
  }
  return out + "\"";
}

std::string JsonBool(bool value) { return value ? "true" : "false"; }

namespace {

// These words are the values of "file" in the check's JSON, so programs that read it depend on
// their spelling. The empty text is reached only by a value that has no case above.
std::string FileKind(DbFile file) {
  switch (file) {
    case DbFile::kData:
      return "data";
    case DbFile::kIndex:
      return "index";
    case DbFile::kDialog:
      return "dialog";
  }
  return "";
}

// A negative size stands for a file that is not there. JsonFiles writes the same number as it is,
// so a JSON reader has to test for a negative value.
std::string SizeText(int64_t bytes) {
  return bytes < 0 ? "missing" : platform::NumberText(bytes) + " bytes";
}

// Areas count from 1 and the list from 0: area 3 is names[2]. Area 0, or one past the end of the
// list, gives an empty name, so a record with an odd area still gets its row.
std::string AreaName(const std::vector<std::string>& names, uint16_t area) {
  return area >= 1 && area <= names.size() ? names[area - 1] : std::string();
}

// Keyword slots count from 1, and empty ones are skipped, so a word's place in the result need not
// be its slot number. The words are still code-page-437 bytes.
std::vector<std::string> Keywords(const board::FileRecord& record) {
  std::vector<std::string> words;
  for (int j = 1; j <= board::kKeywordCount; ++j) {
    if (!record.Keyword(j).empty()) words.emplace_back(record.Keyword(j));
  }
  return words;
}

std::string JsonFiles(const DbFileSizes& sizes) {
  return "{\"data\":" + platform::NumberText(sizes.Data) +
         ",\"index\":" + platform::NumberText(sizes.Index) +
         ",\"dialog\":" + platform::NumberText(sizes.Dialog) + "}";
}

// Meant for messages, as each text is quoted by JsonText; Add quotes its keywords itself for that
// reason.
std::string JsonList(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) out += (i > 0 ? "," : "") + JsonText(texts[i]);
  return out + "]";
}

// The fill is a share of one: a fill of 0.73125 has four decimals in JSON, while Percent shows the
// same fill in hundredths with one decimal.
std::string FixedText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

// The result has six characters for fills from 0 to 1, " 50.0%" as well as "100.0%", which the
// table in WriteStats counts on.
std::string Percent(double fill) {
  char text[16];
  std::snprintf(text, sizeof text, "%5.1f%%", fill * 100);
  return text;
}

void WriteTextFiles(std::ostream& out, const DbFileSizes& sizes) {
  out << "Files: data " << SizeText(sizes.Data) << ", index " << SizeText(sizes.Index)
      << ", dialog " << SizeText(sizes.Dialog) << "\n";
}

}  // namespace

std::string Utf8Text(std::string_view cp437) {
  std::string out;
  // One byte for each character is only the least that is needed; glyphs outside ASCII take two or
  // three, and the string then grows.
  out.reserve(cp437.size());
  for (const char c : cp437) AppendUtf8(out, ui::Cp437Glyph(static_cast<uint8_t>(c)));
  return out;
}

std::string JsonString(std::string_view cp437) {
  std::string out = "\"";
  for (const char c : cp437) {
    const char32_t glyph = ui::Cp437Glyph(static_cast<uint8_t>(c));
    if (glyph == U'"' || glyph == U'\\') out += '\\';
    AppendUtf8(out, glyph);
  }
  return out + "\"";
}

// March 7, 1994 shows as 03/07/94. The century is lost, so 1905 and 2005 look alike; IsoDateText
// keeps all four digits.
std::string DateText(uint16_t dayNumber) {
  const platform::Date date = platform::DateFromDayNumber(dayNumber);
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", date.Month, date.Day, date.Year % 100);
  return text;
}

std::string IsoDateText(uint16_t dayNumber) {
  const platform::Date date = platform::DateFromDayNumber(dayNumber);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
  return text;
}

// The stream and the list of area names are held by reference, so both must outlive the table. In
// JSON the object and its "files" array stay open until Finish.
FileTable::FileTable(std::ostream& out, bool json, std::string_view command,
                     std::string_view database, const std::vector<std::string>& areaNames)
    : out_(out), json_(json), areaNames_(areaNames) {
  if (json_) {
    out_ << "{\"command\":" << JsonText(command) << ",\"database\":" << JsonText(database)
         << ",\"files\":[";
    return;
  }
  // The "Area" heading stands over the number; the name beside it has only a blank pad of its own
  // width.
  out_ << platform::TrimTrailing(
              platform::PadRight("Name", kNameWidth) + std::string(kGap) +
              platform::PadLeft("Size", kSizeWidth) + std::string(kGap) + "Date    " +
              std::string(kGap) + platform::PadLeft("Area", kAreaWidth) + " " +
              platform::PadRight("", kAreaNameWidth) + std::string(kGap) +
              platform::PadRight("Path", kPathWidth) + std::string(kGap) +
              platform::PadRight("Description", kDescriptionWidth) + std::string(kGap) + "Keywords")
       << "\n";
}

// A row goes out at once, when it is not yet known whether another follows. The comma therefore
// goes in front of each row but the first, and `count_` is raised last, after it has served that
// test.
void FileTable::Add(int32_t number, const board::FileRecord& record) {
  const std::string areaName = AreaName(areaNames_, record.FileArea());
  const std::vector<std::string> keywords = Keywords(record);
  if (json_) {
    std::vector<std::string> quoted;
    out_ << (count_ > 0 ? ",\n" : "\n") << "{\"record\":" << number
         << ",\"name\":" << JsonString(record.FileName()) << ",\"size\":" << record.FileSize()
         << ",\"date\":\"" << IsoDateText(record.FileDate()) << "\",\"area\":" << record.FileArea()
         << ",\"areaName\":" << JsonString(areaName)
         << ",\"path\":" << JsonString(record.FilePath())
         << ",\"description\":" << JsonString(record.Description())
         << ",\"uploader\":" << JsonString(record.Uploader()) << ",\"keywords\":[";
    for (size_t i = 0; i < keywords.size(); ++i) {
      out_ << (i > 0 ? "," : "") << JsonString(keywords[i]);
    }
    out_ << "]}";
  } else {
    std::string words;
    for (const std::string& word : keywords) words += (words.empty() ? "" : " ") + word;
    // The columns are padded while the text is still code page 437, where one byte is one column,
    // and the whole line is converted afterwards. In UTF-8 a glyph may take three bytes, and
    // padding by length would push the columns out of line.
    const std::string line =
        platform::PadRight(record.FileName(), kNameWidth) + std::string(kGap) +
        platform::PadLeft(platform::NumberText(record.FileSize()), kSizeWidth) + std::string(kGap) +
        DateText(record.FileDate()) + std::string(kGap) +
        platform::PadLeft(platform::NumberText(record.FileArea()), kAreaWidth) + " " +
        platform::PadRight(areaName, kAreaNameWidth) + std::string(kGap) +
        platform::PadRight(record.FilePath(), kPathWidth) + std::string(kGap) +
        platform::PadRight(record.Description(), kDescriptionWidth) + std::string(kGap) + words;
    // The line end is added after the conversion, since Utf8Text would turn a line feed into a
    // glyph.
    out_ << Utf8Text(platform::TrimTrailing(line)) << "\n";
  }
  ++count_;
}

// With no rows the JSON ends as "files":[],"count":0. The text form writes the count alone, so a
// caller with an `error` to tell must print it itself.
void FileTable::Finish(std::string_view error) {
  if (json_) {
    out_ << (count_ > 0 ? "\n" : "") << "],\"count\":" << count_;
    if (!error.empty()) out_ << ",\"error\":" << JsonText(error);
    out_ << "}\n";
    return;
  }
  out_ << count_ << (count_ == 1 ? " file" : " files") << "\n";
}

// One dialog problem among many index problems is enough to name reset-dialog, because that
// command goes on to rebuild the index where needed. An empty list would name rebuild, so ask only
// when there are problems.
std::string RemedyText(const DbCheckReport& report) {
  const bool dialog = std::any_of(report.Problems.begin(), report.Problems.end(),
                                  [](const DbProblem& p) { return p.File == DbFile::kDialog; });
  if (dialog) {
    return "Run `trzint-db reset-dialog` while no station uses the database: it writes the dialog "
           "file back in normal form, then checks again and rebuilds the index when the check "
           "still finds problems.";
  }
  return "Run `trzint-db rebuild` while no station uses the database: it builds the index anew "
         "from the stored records and clears the modified byte; it changes no record, and it "
         "refuses a data file that is itself damaged.";
}

void WriteCheckReport(std::ostream& out, bool json, std::string_view database,
                      const DbCheckReport& report) {
  // The sum runs over all keys, so one file counts once for each entry it has in any of them, and
  // the total is normally well above the number of files.
  int64_t entries = 0;
  for (const engine::KeyCheckStats& key : report.Structure.Keys) entries += key.Entries;
  const auto stored = static_cast<int64_t>(report.Records.Heads.size());
  if (json) {
    out << "{\"command\":\"check\",\"database\":" << JsonText(database)
        << ",\"sound\":" << JsonBool(report.Sound()) << ",\"records\":" << stored
        << ",\"entries\":" << entries << ",\"files\":" << JsonFiles(report.Sizes)
        << ",\"interrupted\":" << JsonBool(report.Interrupted) << ",\"problems\":[";
    for (size_t i = 0; i < report.Problems.size(); ++i) {
      const DbProblem& p = report.Problems[i];
      // The file kind is a fixed word and needs no escaping; the place and the text may hold host
      // paths and go through JsonText.
      out << (i > 0 ? ",\n" : "\n") << "{\"file\":\"" << FileKind(p.File) << "\",\"key\":" << p.Key
          << ",\"page\":" << p.Page << ",\"entry\":" << p.Entry << ",\"record\":" << p.Record
          << ",\"code\":" << p.Code << ",\"place\":" << JsonText(PlaceText(p))
          << ",\"text\":" << JsonText(p.Text) << "}";
    }
    out << (report.Problems.empty() ? "" : "\n") << "],\"notes\":" << JsonList(report.Notes)
        << "}\n";
    return;
  }
  out << "Database " << database << "\n";
  WriteTextFiles(out, report.Sizes);
  for (const DbProblem& p : report.Problems) {
    out << PlaceText(p) << ": error " << p.Code << ": " << p.Text << "\n";
  }
  for (const std::string& note : report.Notes) out << "note: " << note << "\n";
  // This must be tested before the empty list: a check that was stopped may have found nothing
  // yet, and that does not make the database sound. Problems met before the stop are already
  // listed above.
  if (report.Interrupted) {
    out << "The check was stopped before it was finished.\n";
  } else if (report.Problems.empty()) {
    out << "The database is sound: " << stored << (stored == 1 ? " file, " : " files, ") << entries
        << " index entries.\n";
  } else {
    out << report.Problems.size() << (report.Problems.size() == 1 ? " problem" : " problems")
        << " found. " << RemedyText(report) << "\n";
  }
}

// Works from the same report as WriteCheckReport but tells only the number of problems. The JSON
// form gives more for each key than the table does, such as the entries its header counts.
void WriteStats(std::ostream& out, bool json, std::string_view database,
                const DbCheckReport& report) {
  const StoredRecordScan& records = report.Records;
  const auto stored = static_cast<int64_t>(records.Heads.size());
  if (json) {
    out << "{\"command\":\"stats\",\"database\":" << JsonText(database)
        << ",\"files\":" << JsonFiles(report.Sizes) << ",\"records\":{\"stored\":" << stored
        << ",\"tailSections\":" << records.TailSections << ",\"free\":" << records.FreeRecords
        << ",\"allocated\":" << records.Allocated << ",\"recordLength\":" << records.RecordLength
        << ",\"modified\":" << JsonBool(records.ModifiedByte) << "},\"keys\":[";
    for (size_t i = 0; i < report.Structure.Keys.size(); ++i) {
      const engine::KeyCheckStats& k = report.Structure.Keys[i];
      // The length is widened to int because a stream prints a byte-sized integer as a character,
      // not as a number.
      out << (i > 0 ? "," : "") << "\n{\"key\":" << k.Key << ",\"length\":" << int{k.KeyLength}
          << ",\"duplicates\":" << JsonBool(k.DuplicatesAllowed) << ",\"entries\":" << k.Entries
          << ",\"headerEntries\":" << k.HeaderEntries << ",\"pages\":" << k.Pages
          << ",\"allocated\":" << k.Allocated << ",\"freePages\":" << k.FreePages
          << ",\"depth\":" << k.Depth << ",\"fill\":" << FixedText(k.Fill) << "}";
    }
    out << "\n],\"problems\":" << report.Problems.size() << "}\n";
    return;
  }
  out << "Database " << database << "\n";
  WriteTextFiles(out, report.Sizes);
  out << "Records: " << stored << " stored files, " << records.TailSections << " tail sections, "
      << records.FreeRecords << " free, " << records.Allocated << " allocated, record length "
      << records.RecordLength << (records.ModifiedByte ? ", modified byte set" : "") << "\n";
  // Each heading ends where its column ends: the columns are 3, 8, 5, 9, 9, 7, 8 (two blanks and
  // the six characters of Percent) and 12 wide. Change a pad below and its heading together.
  out << "Key  Length  Dup  Entries    Pages  Depth    Fill  Free pages\n";
  for (const engine::KeyCheckStats& k : report.Structure.Keys) {
    out << platform::PadLeft(platform::NumberText(k.Key), 3)
        << platform::PadLeft(platform::NumberText(k.KeyLength), 8)
        << (k.DuplicatesAllowed ? "  yes" : "   no")
        << platform::PadLeft(platform::NumberText(k.Entries), 9)
        << platform::PadLeft(platform::NumberText(k.Pages), 9)
        << platform::PadLeft(platform::NumberText(k.Depth), 7) << "  " << Percent(k.Fill)
        << platform::PadLeft(platform::NumberText(k.FreePages), 12) << "\n";
  }
  if (!report.Problems.empty()) {
    out << report.Problems.size() << (report.Problems.size() == 1 ? " problem" : " problems")
        << " found: `trzint-db check` lists them.\n";
  }
}

// JSON writes the same fields whatever the outcome, adding "error" when there is one. The text
// form returns early for a failure and for a database made anew, so the lines about counts appear
// only after a real rebuild.
void WriteRebuildReport(std::ostream& out, bool json, std::string_view database,
                        const RebuildReport& report) {
  if (json) {
    out << "{\"command\":\"rebuild\",\"database\":" << JsonText(database)
        << ",\"done\":" << JsonBool(report.Done) << ",\"records\":" << report.Records
        << ",\"tailSections\":" << report.TailSections << ",\"freeRecords\":" << report.FreeRecords
        << ",\"missingRecords\":" << report.MissingRecords
        << ",\"wasModified\":" << JsonBool(report.WasModified)
        << ",\"madeAnew\":" << JsonBool(report.MadeAnew)
        << ",\"indexTouched\":" << JsonBool(report.IndexTouched)
        << ",\"indexBytes\":" << report.IndexBytes
        << ",\"repeatedKeywords\":" << report.RepeatedKeywords << ",\"entries\":{";
    // Entries is indexed by key number, so element 0 is skipped and the last index used is
    // kFileKeyCount.
    for (int k = 1; k <= board::kFileKeyCount; ++k) {
      out << (k > 1 ? "," : "") << "\"" << k << "\":" << report.Entries[static_cast<size_t>(k)];
    }
    out << "},\"unused\":[";
    for (size_t i = 0; i < report.Unused.size(); ++i) {
      const UnusedRecord& u = report.Unused[i];
      // The name comes from the data record and is code page 437; the reason is a message of the
      // tool. Each needs its own quoting.
      out << (i > 0 ? "," : "") << "\n{\"record\":" << u.Record
          << ",\"name\":" << JsonString(u.Name) << ",\"reason\":" << JsonText(u.Reason) << "}";
    }
    out << "]";
    if (!report.Error.empty()) out << ",\"error\":" << JsonText(report.Error);
    out << "}\n";
    return;
  }
  out << "Database " << database << "\n";
  if (!report.Done) {
    out << "The index was not rebuilt: " << report.Error << "\n";
    // Said only when the index was not touched; after a later failure that promise would be false.
    if (!report.IndexTouched) out << "Nothing of the database was changed.\n";
    return;
  }
  if (report.MadeAnew) {
    out << "The database's creation had been cut off before anything was added to it: it was "
           "made anew, empty, and can be opened again.\n";
    return;
  }
  out << "Rebuilt the index from the data file: " << report.Records
      << (report.Records == 1 ? " file" : " files") << " indexed (" << report.TailSections
      << " tail sections, " << report.FreeRecords << " free records).\n";
  out << "Entries:";
  for (int k = 1; k <= board::kFileKeyCount; ++k) {
    out << " key " << k << " " << report.Entries[static_cast<size_t>(k)]
        << (k < board::kFileKeyCount ? "," : "\n");
  }
  // Explains why the keyword key may hold fewer entries than the records have keywords.
  if (report.RepeatedKeywords > 0) {
    out << report.RepeatedKeywords << " repeated keywords of one record share an entry.\n";
  }
  if (report.MissingRecords > 0) {
    out << "The data header counted " << report.MissingRecords
        << (report.MissingRecords == 1 ? " record" : " records")
        << " beyond the end of the data file (a change cut off before its records reached the "
           "disk); its count now ends with the records the file holds.\n";
  }
  out << "The index file was written in place (" << report.IndexBytes
      << " bytes), every other station was told to drop what it holds of it, and the database "
         "is marked as closed cleanly"
      << (report.WasModified ? " again (a change had been cut off).\n" : ".\n");
  for (const UnusedRecord& u : report.Unused) {
    out << "Not used: data record " << u.Record;
    // A record without a name is told by its number alone.
    if (!u.Name.empty()) out << " (" << Utf8Text(u.Name) << ")";
    out << ": " << u.Reason << "\n";
  }
}

// Writes a whole object, so it must not follow a FileTable that has opened its JSON; a failure
// there goes to Finish.
void WriteFailure(std::ostream& out, bool json, std::string_view command, std::string_view error) {
  if (json) {
    out << "{\"command\":" << JsonText(command) << ",\"error\":" << JsonText(error) << "}\n";
  } else {
    out << "trzint-db: " << error << "\n";
  }
}

}  // namespace dbtool
