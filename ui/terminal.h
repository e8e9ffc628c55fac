// The terminal the screen model is shown on, and the keys it gives.
//
// Keys are DOS key codes: the scan code in the high byte, the character in the low byte, as the
// BIOS keyboard service returns them (Esc = 011Bh, Enter = 1C0Dh, Alt-P = 1900h: scan code 19h,
// character 0). Extended keys (arrows, PgUp, Home, ...) have character 0.
#pragma once
#include <cstdint>
#include <optional>

#include "ui/screen.h"

namespace ui {

inline constexpr uint16_t kKeyEsc = 0x011B;
inline constexpr uint16_t kKeyEnter = 0x1C0D;
inline constexpr uint16_t kKeyTab = 0x0F09;
inline constexpr uint16_t kKeyShiftTab = 0x0F00;
inline constexpr uint16_t kKeyBackspace = 0x0E08;
inline constexpr uint16_t kKeyUp = 0x4800;
inline constexpr uint16_t kKeyDown = 0x5000;
inline constexpr uint16_t kKeyLeft = 0x4B00;
inline constexpr uint16_t kKeyRight = 0x4D00;
inline constexpr uint16_t kKeyPageUp = 0x4900;
inline constexpr uint16_t kKeyPageDown = 0x5100;
inline constexpr uint16_t kKeyHome = 0x4700;
inline constexpr uint16_t kKeyEnd = 0x4F00;
inline constexpr uint16_t kKeyInsert = 0x5200;
inline constexpr uint16_t kKeyDelete = 0x5300;
inline constexpr uint16_t kKeyF1 = 0x3B00;  // F1 .. F10 are 3B00h .. 4400h
inline constexpr uint16_t kKeyAltP = 0x1900;
inline constexpr uint16_t kKeyAltS = 0x1F00;

// How long a key read waits before a key loop looks at PendingSignal() again.
inline constexpr int kKeyPollMs = 200;

// The character byte of a key code (0 for extended keys).
constexpr uint8_t KeyChar(uint16_t key) { return static_cast<uint8_t>(key & 0xFF); }

// The key code of an ordinary character as the US keyboard gives it (scan code and character);
// characters without a key of their own get scan code 0.
uint16_t KeyForChar(uint8_t character);
// Alt + a letter (either case) or a digit; 0 for other characters.
uint16_t AltKeyForChar(uint8_t character);
// The key of a character the terminal gave: a Unicode value in a UTF-8 locale, a byte in any
// other. Printable ASCII as typed, Ctrl-letters with their letter's scan code. Only where
// `eighthBitAlt` (a locale that is not UTF-8, whose terminal may send Alt as the eighth bit) a
// byte from 80h up is Alt plus its low seven bits; in a UTF-8 locale those are letters of other
// scripts, emoji and the like, and have no key (nothing), so that typing them never acts.
std::optional<uint16_t> KeyForTypedCharacter(uint32_t character, bool eighthBitAlt);

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Shows the screen. Only what changed since the last picture is sent, and at most one picture
  // per frame (about 30 a second) reaches the terminal; the newest one is shown at the latest
  // when a key is read. `force` shows it now, e.g. as the last state before a run ends.
  virtual void Present(const Screen& screen, bool force) = 0;
  void Present(const Screen& screen) { Present(screen, false); }

  // Waits up to `timeoutMs` (0 = just look) for one key. Returns nothing when none came, also
  // when a signal arrived meanwhile, so that the caller can look at PendingSignal() regularly.
  virtual std::optional<uint16_t> ReadKey(int timeoutMs) = 0;
  // True when a key is waiting; does not take it.
  virtual bool KeyWaiting() = 0;

  // False when the terminal shows no colours (or NO_COLOR is set): screens then use the
  // monochrome attribute of each colour pair.
  virtual bool HasColour() const = 0;
  // True once the terminal shows the screen model (a host terminal opens at the first picture
  // or key read, so that messages written before the screen exists stay readable).
  virtual bool Active() const = 0;
};

// Shows `screen` and waits for the next key, looking at PendingSignal() between short waits.
// Nothing when a signal is pending: a key loop then leaves as it does for Esc.
std::optional<uint16_t> NextKey(Terminal& terminal, const Screen& screen);

}  // namespace ui
