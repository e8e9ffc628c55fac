// The host terminal through ncursesw: the only code of the program that knows ncurses.
//
//   - Code page 437 is drawn as its Unicode glyphs in a UTF-8 locale. In a locale of another
//     character set frames, shades and blocks are the terminal's own line-drawing characters (its
//     alternate character set), other characters those the locale holds, the rest ASCII
//     stand-ins; nothing is sent as UTF-8 there. No byte of the model reaches the terminal raw.
//   - DOS attributes become the 16 text colours (DOS puts blue in bit 0 and red in bit 2, ANSI the
//     other way round; bright foreground is bit 3, background bits 4-6, the blink bit is not
//     shown). Without colours, or with NO_COLOR set, an attribute is shown as reverse (a
//     background), bold (bright) or underline (blue on black), as on a monochrome screen.
//   - Only cells that changed are sent, and at most one picture per frame (33 ms) unless forced;
//     a picture held back is shown before the next key is waited for.
//   - The screen stands at the top left of a larger terminal; a smaller one shows a notice until
//     it is made large enough; a resize redraws everything.
//   - Keys become DOS key codes: Alt-letter from ESC + letter (either case) within ESCDELAY (500 ms
//     unless the variable sets it, so that a person can type it), Esc alone when that runs out,
//     the mouse wheel as Up/Down. In a UTF-8 locale characters are read whole and those beyond
//     ASCII have no key; only in another locale a byte with the eighth bit set is Alt-letter.
//   - While the "too small" notice hides the screen, keys are taken and dropped, but for Esc: the
//     notice says that it leaves, and from then on every key read is Esc, so that each screen
//     takes its own way out (the pick list closes unchanged, an import stops after the current
//     file, the form ends the program).
//   - Raw mode, so Ctrl-Z is a key and cannot stop the program while it holds the database's
//     write lock; the Ctrl-C key is taken as SIGINT (the program ends in order, as for the signal). The terminal is restored by Close and, on every other way out, by an
//     exit handler registered when it is opened.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/screen.h"
#include "ui/terminal.h"

namespace ui {

class NcursesTerminal : public Terminal {
 public:
  NcursesTerminal() = default;
  NcursesTerminal(const NcursesTerminal&) = delete;
  NcursesTerminal& operator=(const NcursesTerminal&) = delete;
  ~NcursesTerminal() override;

  // Opens the terminal (the first picture or key read does it otherwise). False, with the reason
  // in `error`, when standard input and output are no terminal or TERM names no known terminal.
  bool Open(std::string& error);
  // Restores the terminal as it was. Safe to call when not open.
  void Close();

  void Present(const Screen& screen, bool force) override;
  std::optional<uint16_t> ReadKey(int timeoutMs) override;
  bool KeyWaiting() override;
  bool HasColour() const override;
  bool Active() const override { return open_; }

 private:
  enum class ColourMode { kMono, kEight, kSixteen };
  using Clock = std::chrono::steady_clock;

  void OpenOrExit();
  void SetUpColours();
  void SetUpGlyphs();
  void Flush();
  void DrawCell(int row, int column, const Cell& cell);
  void DrawNotice();
  bool TooSmall() const;
  void HandleResize();
  // One input from ncurses: a character (a Unicode value in a UTF-8 locale, a byte in another)
  // or one of ncurses's key codes.
  struct Input {
    enum Kind { kNone, kCharacter, kKeyCode };
    Kind Kind = kNone;
    int Value = 0;
  };
  Input ReadInput();
  void PushBack(const Input& input);
  // Reads one input (false when none came: time up or a signal) and gives its DOS key in `key`,
  // nothing for input that has none or while the "too small" notice stands.
  bool ReadOneKey(std::optional<uint16_t>& key);
  // Turns one input into a DOS key code; nothing for keys that have none.
  std::optional<uint16_t> Decode(const Input& input);
  std::optional<uint16_t> DecodeEscape();

  // How one code-page-437 code is drawn: a line-drawing character of the terminal (an ncurses
  // chtype with its alternate-character-set bit) when not 0, else the wide character.
  struct Glyph {
    uint32_t LineDrawing = 0;
    wchar_t Wide = L' ';
  };

  bool open_ = false;
  bool unicode_ = true;
  std::array<Glyph, 256> glyphs_{};
  ColourMode colourMode_ = ColourMode::kMono;
  mutable std::optional<bool> colourProbe_;
  Screen latest_;         // the newest picture asked for
  bool pending_ = false;  // `latest_` is not fully on the terminal yet
  Screen shown_;          // what the terminal shows, when `shownValid_`
  bool shownValid_ = false;
  bool noticeShown_ = false;
  bool leaving_ = false;  // Esc was pressed on the "too small" notice
  Clock::time_point lastRefresh_{};
  std::optional<uint16_t> waiting_;  // a key taken by KeyWaiting
};

}  // namespace ui
