/*
 * Trims, pads, cuts and splits byte strings and converts whole numbers to and from text. The
 * functions share no state and return new strings or values, so a result does not depend on the
 * lifetime of the text passed in. Positions and widths count bytes, which equal characters only in
 * a single-byte code page.
 */
#include "platform/text.h"

namespace platform {
namespace {

// Without the cast, bytes from 128 up would be negative where char is signed, and trimming would
// remove them as blanks.
bool IsBlank(char c) { return static_cast<uint8_t>(c) <= 32; }

// Letters give 10 to 15 whatever the base; ParseNumber turns them away in a decimal number by
// comparing with its base.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string TrimLeading(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  return std::string(text.substr(first));
}

std::string TrimTrailing(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string Trim(std::string_view text) { return TrimLeading(TrimTrailing(text)); }

std::string PadRight(std::string_view text, size_t width) {
  std::string padded(text);
  if (padded.size() < width) padded.append(width - padded.size(), ' ');
  return padded;
}

std::string PadLeft(std::string_view text, size_t width) {
  std::string padded;
  if (text.size() < width) padded.assign(width - text.size(), ' ');
  padded.append(text);
  return padded;
}

std::string Columns(std::string_view text, size_t column, size_t count) {
  // Column 0 must be stopped here, since column - 1 would wrap around. Columns("GAME", 3, 1) gives
  // "M".
  if (column < 1 || column > text.size()) return {};
  return std::string(text.substr(column - 1, count));
}

std::string NumberText(int64_t value) { return std::to_string(value); }

std::optional<int32_t> ParseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  // A lone sign or "$" ends here, as does a text of spaces.
  if (i == text.size()) return std::nullopt;
  // The magnitude may reach 2^31 only for a negative number.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0 || digit >= base) return std::nullopt;
    magnitude = magnitude * base + digit;
    // Testing after each digit keeps the 64-bit magnitude from overflowing on a long text.
    // "$FFFFFFFF" is refused, not read as -1.
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int WordCount(std::string_view text, std::string_view delimiters) {
  int count = 0;
  bool inWord = false;
  for (char c : text) {
    const bool delimiter = delimiters.find(c) != std::string_view::npos;
    // A word is counted at its first character, so repeated delimiters add nothing.
    if (!delimiter && !inWord) ++count;
    inWord = !delimiter;
  }
  return count;
}

std::string ExtractWord(int n, std::string_view text, std::string_view delimiters) {
  int count = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && delimiters.find(text[i]) != std::string_view::npos) ++i;
    if (i == text.size()) break;
    size_t end = i;
    while (end < text.size() && delimiters.find(text[end]) == std::string_view::npos) ++end;
    // The count starts at 1, so an n of 0 or less matches no word and gives an empty text.
    if (++count == n) return std::string(text.substr(i, end - i));
    i = end;
  }
  return {};
}

std::string AddBackslash(std::string_view text) {
  std::string result(text);
  if (!result.empty() && result.back() != '\\' && result.back() != ':') result.push_back('\\');
  return result;
}

}  // namespace platform
