// Key encoders: turn numbers and texts into index keys whose byte order (unsigned, from the left)
// is the order of the values.
//
// Integers:
//   EncodeIntKey   16-bit value, 2 bytes big-endian; read as unsigned (0 .. 65535)
//   EncodeLongKey  32-bit signed value, top bit inverted, 4 bytes big-endian (signed order)
// Texts are packed at b bits per character, most significant bit first, into exactly n bytes:
//   PackNumericKey 4 bits  "(" 1  ")" 2  "+" 3  "-" 4  "." 5  "0".."9" 6..15
//   PackLetterKey  5 bits  "A".."Z" and "a".."z" alike 1..26
//   PackKey6       6 bits  21h..5Fh give their code - 20h (1..63); "a".."z" as their capitals
//   PackAlnumKey   6 bits  "0".."9" 1..10  "A".."Z" 11..36  "a".."z" 37..62
// Every other character (space, control characters, 80h..FFh, ...) has code 0, which packs like
// the end of the text: trailing spaces and NUL characters never change a key. n bytes hold
// floor(8n / b) whole characters; characters that no longer fit are ignored, and a code that
// straddles the end keeps only its leading bits. A text is a counted string: only its first 255
// characters are looked at.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

inline constexpr size_t kMaxPackedTextLength = 255;

std::string EncodeIntKey(uint16_t value);
std::string EncodeLongKey(int32_t value);

// Each returns exactly `n` bytes.
std::string PackNumericKey(std::string_view text, uint8_t n);
std::string PackLetterKey(std::string_view text, uint8_t n);
std::string PackKey6(std::string_view text, uint8_t n);
std::string PackAlnumKey(std::string_view text, uint8_t n);

}  // namespace engine
