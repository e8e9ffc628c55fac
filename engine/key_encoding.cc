/*
 * Turns integers and texts into index keys that sort correctly when compared byte by byte. Each
 * text packer only picks a code table and a bit width; PackBits does the packing for all of them.
 * The tables are built at compile time and no state is kept between calls.
 */
#include "engine/key_encoding.h"

#include <array>

namespace engine {
namespace {

using CodeTable = std::array<uint8_t, 256>;

// Gives the characters first .. last the codes firstCode, firstCode + 1, ...
constexpr void AssignRun(CodeTable& table, char first, char last, uint8_t firstCode) {
  for (int c = static_cast<uint8_t>(first); c <= static_cast<uint8_t>(last); ++c) {
    table[static_cast<size_t>(c)] =
        static_cast<uint8_t>(firstCode + (c - static_cast<uint8_t>(first)));
  }
}

constexpr CodeTable MakeNumericCodes() {
  CodeTable table{};
  AssignRun(table, '(', ')', 1);
  AssignRun(table, '+', '+', 3);
  AssignRun(table, '-', '.', 4);
  AssignRun(table, '0', '9', 6);
  return table;
}

constexpr CodeTable MakeLetterCodes() {
  CodeTable table{};
  AssignRun(table, 'A', 'Z', 1);
  AssignRun(table, 'a', 'z', 1);
  return table;
}

constexpr CodeTable MakeKey6Codes() {
  CodeTable table{};
  AssignRun(table, '!', '_', 1);
  // 'A' - 0x20 is 33, the code the first run gives 'A' (1 + 65 - 33), so both cases pack alike.
  AssignRun(table, 'a', 'z', 'A' - 0x20);
  return table;
}

constexpr CodeTable MakeAlnumCodes() {
  CodeTable table{};
  AssignRun(table, '0', '9', 1);
  AssignRun(table, 'A', 'Z', 11);
  AssignRun(table, 'a', 'z', 37);
  return table;
}

constexpr CodeTable kNumericCodes = MakeNumericCodes();
constexpr CodeTable kLetterCodes = MakeLetterCodes();
constexpr CodeTable kKey6Codes = MakeKey6Codes();
constexpr CodeTable kAlnumCodes = MakeAlnumCodes();

// Appends each character's `bits`-bit code to a bit stream and returns its first n bytes.
std::string PackBits(std::string_view text, uint8_t n, int bits, const CodeTable& codes) {
  // The zero fill pads short texts; with n = 0 both loops are skipped and the key is empty.
  std::string key(n, '\0');
  if (text.size() > kMaxPackedTextLength) text = text.substr(0, kMaxPackedTextLength);
  size_t filled = 0;
  uint32_t pending = 0;  // the low `pendingBits` bits are not yet in `key`; pendingBits < 8
  int pendingBits = 0;
  for (size_t i = 0; i < text.size() && filled < n; ++i) {
    // With 6-bit codes 33 and 34, pending reaches 0x862 in 12 bits: byte 0x86 goes out and 4 bits
    // (0x2) stay.
    pending = (pending << bits) | codes[static_cast<uint8_t>(text[i])];
    pendingBits += bits;
    while (pendingBits >= 8 && filled < n) {
      pendingBits -= 8;
      key[filled++] = static_cast<char>(pending >> pendingBits);
      // Dropping the written bits keeps pending within 13 bits after the next code.
      pending &= (1u << pendingBits) - 1;
    }
  }
  // Left-aligns the leftover bits, so 0x2 in 4 bits becomes 0x20; when the key is full they are
  // dropped.
  if (pendingBits > 0 && filled < n) {
    key[filled] = static_cast<char>(pending << (8 - pendingBits));
  }
  return key;
}

}  // namespace

std::string EncodeIntKey(uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string EncodeLongKey(int32_t value) {
  // Flipping the sign bit puts negatives first: -1 becomes 7FFFFFFFh, 0 becomes 80000000h.
  const uint32_t ordered = static_cast<uint32_t>(value) ^ 0x80000000u;
  return {static_cast<char>(ordered >> 24), static_cast<char>(ordered >> 16),
          static_cast<char>(ordered >> 8), static_cast<char>(ordered)};
}

std::string PackNumericKey(std::string_view text, uint8_t n) {
  return PackBits(text, n, 4, kNumericCodes);
}

std::string PackLetterKey(std::string_view text, uint8_t n) {
  return PackBits(text, n, 5, kLetterCodes);
}

std::string PackKey6(std::string_view text, uint8_t n) { return PackBits(text, n, 6, kKey6Codes); }

std::string PackAlnumKey(std::string_view text, uint8_t n) {
  return PackBits(text, n, 6, kAlnumCodes);
}

}  // namespace engine
