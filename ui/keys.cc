/*
 * Builds DOS key codes, with the scan code in the high byte and the character in the low byte,
 * from the characters a terminal delivers, and waits for the next key. KeyForTypedCharacter sorts
 * a character into plain, Ctrl or Alt and leans on the two table-based functions for the code.
 * NextKey is the waiting loop, and a pending signal is the one thing that ends it without a key.
 */
#include <array>

#include "platform/runtime.h"
#include "ui/terminal.h"

namespace ui {
namespace {

// Scan codes of the US keyboard for the printable characters 20h .. 7Eh, shifted or not.
constexpr std::array<uint8_t, 95> kScanCodes = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

}  // namespace

uint16_t KeyForChar(uint8_t character) {
  if (character >= 0x20 && character <= 0x7E) {
    // 'a' is entry 65 of the table, scan code 1Eh, which gives 1E61h.
    return static_cast<uint16_t>(kScanCodes[character - 0x20] << 8 | character);
  }
  return character;
}

// The low byte stays 0, which tells Alt-P (1900h) from a typed P (1950h); a result of 0 means
// there is no Alt code.
uint16_t AltKeyForChar(uint8_t character) {
  if (character >= 'a' && character <= 'z') character = static_cast<uint8_t>(character - 'a' + 'A');
  if (character >= 'A' && character <= 'Z') {
    return static_cast<uint16_t>(kScanCodes[character - 0x20] << 8);
  }
  // Alt-1 .. Alt-9, Alt-0 have scan codes 78h .. 81h.
  if (character >= '1' && character <= '9')
    return static_cast<uint16_t>((0x78 + character - '1') << 8);
  if (character == '0') return 0x8100;
  return 0;
}

std::optional<uint16_t> KeyForTypedCharacter(uint32_t character, bool eighthBitAlt) {
  if (character >= 0x20 && character < 0x7F) return KeyForChar(static_cast<uint8_t>(character));
  if (character >= 1 && character <= 26) {
    // Ctrl-letter: the letter's scan code with the control character.
    return static_cast<uint16_t>((KeyForChar(static_cast<uint8_t>('a' + character - 1)) & 0xFF00) |
                                 character);
  }
  if (eighthBitAlt && character >= 0x80 && character <= 0xFF) {
    // The byte F0h without its top bit is 70h, 'p', and so becomes Alt-P.
    if (const uint16_t alt = AltKeyForChar(static_cast<uint8_t>(character & 0x7F)); alt != 0) {
      return alt;
    }
  }
  return std::nullopt;
}

std::optional<uint16_t> NextKey(Terminal& terminal, const Screen& screen) {
  terminal.Present(screen);
  while (platform::PendingSignal() == 0) {
    const std::optional<uint16_t> key = terminal.ReadKey(kKeyPollMs);
    // Checked again because the signal may come during the read; a key read together with it is
    // dropped.
    if (platform::PendingSignal() != 0) break;
    if (key) return key;
  }
  return std::nullopt;
}

}  // namespace ui
