// The host terminal through ncursesw: the only code of the program that knows ncurses.
//
//   - Code page 437 is drawn as its Unicode glyphs (ASCII stand-ins when the locale cannot show
//     Unicode); no byte of the model reaches the terminal raw.
//   - DOS attributes become the 16 text colours (DOS puts blue in bit 0 and red in bit 2, ANSI the
//     other way round; bright foreground is bit 3, background bits 4-6, the blink bit is not
//     shown). Without colours, or with NO_COLOR set, an attribute is shown as reverse (a
//     background), bold (bright) or underline (blue on black), as on a monochrome screen.
//   - Only cells that changed are sent, and at most one picture per frame (33 ms) unless forced;
//     a picture held back is shown before the next key is waited for.
//   - The screen stands at the top left of a larger terminal; a smaller one shows a notice until
//     it is made large enough; a resize redraws everything.
//   - Keys become DOS key codes: Alt-letter from ESC + letter (either case) or the eighth bit, Esc
//     alone after ESCDELAY (50 ms unless the variable sets it), the mouse wheel as Up/Down.
//   - Raw mode, so Ctrl-Z and Ctrl-C are keys and cannot stop the program while it holds the
//     database's write lock. The terminal is restored by Close and, on every other way out, by an
//     exit handler registered when it is opened.
#pragma once
#include <chrono>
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
  void Flush();
  void DrawCell(int row, int column, const Cell& cell);
  void DrawNotice();
  bool TooSmall() const;
  void HandleResize();
  // Turns one ncurses key into a DOS key code; nothing for keys that have none.
  std::optional<uint16_t> Decode(int ch);
  std::optional<uint16_t> DecodeEscape();

  bool open_ = false;
  bool unicode_ = true;
  ColourMode colourMode_ = ColourMode::kMono;
  mutable std::optional<bool> colourProbe_;
  Screen latest_;         // the newest picture asked for
  bool pending_ = false;  // `latest_` is not fully on the terminal yet
  Screen shown_;          // what the terminal shows, when `shownValid_`
  bool shownValid_ = false;
  bool noticeShown_ = false;
  Clock::time_point lastRefresh_{};
  std::optional<uint16_t> waiting_;  // a key taken by KeyWaiting
};

}  // namespace ui
