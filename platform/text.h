// The string routines of the window toolkit, over texts of code-page-437 bytes.
//
// "Blank" means the characters 0 to 32 (control characters and space), which trimming removes.
// Numbers follow the DOS reading of a whole number: an optional sign, then decimal digits or "$"
// and hexadecimal digits, nothing else; the value must lie in the 32-bit signed range.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Removes blanks (codes 0 to 32) at both ends, at the start, or at the end.
std::string Trim(std::string_view text);
std::string TrimLeading(std::string_view text);
std::string TrimTrailing(std::string_view text);

// Pads with spaces on the right (left) to `width` characters; a longer text stays whole.
std::string PadRight(std::string_view text, size_t width);
std::string PadLeft(std::string_view text, size_t width);

// The characters from 1-based `column` on, at most `count` of them; empty when the text is
// shorter than `column`.
std::string Columns(std::string_view text, size_t column, size_t count = std::string_view::npos);

// Decimal text of a number, no leading zeros or spaces, "-" before a negative one.
std::string NumberText(int64_t value);

// Reads a whole number: leading spaces are skipped, then an optional "+" or "-", then decimal
// digits, or "$" and hexadecimal digits. Anything else (also trailing characters, an empty text,
// a value outside -2147483648 .. 2147483647) gives nothing.
std::optional<int32_t> ParseNumber(std::string_view text);

// Words are runs of characters that are not in `delimiters`. WordCount counts them; ExtractWord
// gives word `n` (1-based), empty when there are fewer words.
int WordCount(std::string_view text, std::string_view delimiters);
std::string ExtractWord(int n, std::string_view text, std::string_view delimiters);

// Appends a backslash unless the text is empty or already ends with a backslash or a colon
// ("C:\FILES" -> "C:\FILES\", "E:" and "" stay).
std::string AddBackslash(std::string_view text);

}  // namespace platform
