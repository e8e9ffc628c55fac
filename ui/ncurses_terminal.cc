#include "ui/ncurses_terminal.h"

#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/host_info.h"
#include "platform/runtime.h"
#include "ui/cp437.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace ui {
namespace {

constexpr auto kFrameTime = std::chrono::milliseconds(33);
// How long Esc waits for a letter that makes it Alt + the letter: long enough for a person to
// type Esc, then P, as Alt-P; a lone Esc acts when it runs out. ESCDELAY sets it instead.
constexpr int kDefaultEscDelayMs = 500;
constexpr int kCtrlC = 3;

NcursesTerminal* openTerminal = nullptr;

void RestoreOnExit() {
  if (openTerminal != nullptr) openTerminal->Close();
}

// DOS colour numbers have blue in bit 0 and red in bit 2; ANSI ones red in bit 0, blue in bit 2.
short AnsiColour(int dos) {
  return static_cast<short>((dos & 1) << 2 | (dos & 2) | (dos & 4) >> 2);
}

// With eight colours and 64 pairs, pair 0 is light grey on black (assume_default_colors) and the
// pair number of every other combination is background * 8 + foreground, black on black taking
// the number that light grey on black leaves free.
short EightColourPair(int foreground, int background) {
  const int number = background * 8 + foreground;
  if (number == 7) return 0;
  if (number == 0) return 7;
  return static_cast<short>(number);
}

// Takes the character type of the locale the environment names. Where it names none at all (a
// bare environment: no LC_ALL, LC_CTYPE or LANG) the C locale is made UTF-8, as the terminals of
// today are; a locale that is named, "C" included, is kept as it is.
bool ChooseUnicodeLocale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
  const bool named =
      platform::Setting("LC_ALL") || platform::Setting("LC_CTYPE") || platform::Setting("LANG");
  return !named && std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
}

// True when the terminal's alternate character set (terminfo "acsc": pairs of a VT100 letter and
// the character the terminal shows it with) has a character for `letter`. Asked once the terminal
// is open.
bool TerminalDrawsLine(char letter) {
  const char* pairs = tigetstr("acsc");
  // tigetstr answers (char*) -1 for a name that is not a string capability.
  if (pairs == nullptr ||
      pairs == reinterpret_cast<const char*>(-1))  // NOLINT(performance-no-int-to-ptr)
    return false;
  for (size_t i = 0; pairs[i] != '\0' && pairs[i + 1] != '\0'; i += 2) {
    if (pairs[i] == letter) return true;
  }
  return false;
}

bool NoColourWanted() { return platform::Setting("NO_COLOR").has_value(); }

// True when the terminal database knows how to put the cursor at a row and column; the screen
// model cannot be shown on a terminal that only writes lines (TERM=dumb and the like). Asked
// before the terminal is opened, so the tty is untouched.
bool CanAddressCursor() {
  int status = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) return true;  // newterm tells
  const char* move = tigetstr("cup");
  // tigetstr answers (char*) -1 for a name that is not a string capability.
  const bool can = move != nullptr &&
                   move != reinterpret_cast<const char*>(-1);  // NOLINT(performance-no-int-to-ptr)
  del_curterm(cur_term);
  return can;
}

}  // namespace

NcursesTerminal::~NcursesTerminal() { Close(); }

bool NcursesTerminal::Open(std::string& error) {
  if (open_) return true;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    error = "standard input and output must be a terminal";
    return false;
  }
  // Our flag-setting handlers go in first: ncurses keeps a handler that is already there.
  platform::InstallSignalFlags();
  unicode_ = ChooseUnicodeLocale();
  const std::string type = platform::Setting("TERM").value_or("");
  if (!CanAddressCursor()) {
    error = "the terminal type \"" + type + "\" cannot place the cursor (set TERM)";
    return false;
  }
  SCREEN* terminal = newterm(nullptr, stdout, stdin);
  if (terminal == nullptr) {
    error = "the terminal type \"" + type + "\" is not known (set TERM)";
    return false;
  }
  set_term(terminal);
  open_ = true;
  openTerminal = this;
  platform::RegisterExitHandler(RestoreOnExit);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  if (!platform::Setting("ESCDELAY")) set_escdelay(kDefaultEscDelayMs);
  curs_set(0);
  mousemask(BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr);
  mouseinterval(0);
  SetUpColours();
  SetUpGlyphs();
  shownValid_ = false;
  return true;
}

void NcursesTerminal::SetUpColours() {
  colourMode_ = ColourMode::kMono;
  if (NoColourWanted() || !has_colors() || start_color() != OK) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 129) {
    colourMode_ = ColourMode::kSixteen;
    for (int background = 0; background < 8; ++background) {
      for (int foreground = 0; foreground < 16; ++foreground) {
        const short ansi = static_cast<short>(AnsiColour(foreground & 7) + (foreground & 8));
        init_pair(static_cast<short>(1 + background * 16 + foreground), ansi,
                  AnsiColour(background));
      }
    }
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    colourMode_ = ColourMode::kEight;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int background = 0; background < 8; ++background) {
      for (int foreground = 0; foreground < 8; ++foreground) {
        const short pair = EightColourPair(foreground, background);
        if (pair != 0) init_pair(pair, AnsiColour(foreground), AnsiColour(background));
      }
    }
  }
}

void NcursesTerminal::SetUpGlyphs() {
  for (int code = 0; code < 256; ++code) {
    Glyph& glyph = glyphs_[static_cast<size_t>(code)];
    const auto byte = static_cast<uint8_t>(code);
    glyph = Glyph{};
    if (unicode_) {
      glyph.Wide = static_cast<wchar_t>(Cp437Glyph(byte));
      continue;
    }
    // Another character set: frames, shades and blocks in the terminal's own line drawing, the
    // letters the locale can write as themselves, the rest (and all of it where the terminal
    // draws no lines) as plain ASCII. No byte is sent that the locale does not hold.
    if (const char letter = Cp437LineDrawing(byte); letter != 0 && TerminalDrawsLine(letter)) {
      glyph.LineDrawing = static_cast<uint32_t>(NCURSES_ACS(letter));
      continue;
    }
    const auto wide = static_cast<wchar_t>(Cp437Glyph(byte));
    const bool own = std::wctob(static_cast<wint_t>(wide)) != EOF;
    glyph.Wide = own ? wide : static_cast<wchar_t>(static_cast<unsigned char>(Cp437Ascii(byte)));
  }
}

void NcursesTerminal::Close() {
  if (!open_) return;
  open_ = false;
  if (openTerminal == this) openTerminal = nullptr;
  platform::UnregisterExitHandler(RestoreOnExit);
  mousemask(0, nullptr);
  curs_set(1);
  endwin();
  std::fflush(stdout);
}

bool NcursesTerminal::HasColour() const {
  if (NoColourWanted()) return false;
  if (open_) return colourMode_ != ColourMode::kMono;
  if (!colourProbe_) {
    // Asked before the terminal is opened: the terminal database answers, the tty is untouched.
    int status = 0;
    bool colour = false;
    if (setupterm(nullptr, STDOUT_FILENO, &status) == OK) {
      colour = tigetnum("colors") >= 8;
      del_curterm(cur_term);
    }
    colourProbe_ = colour;
  }
  return *colourProbe_;
}

void NcursesTerminal::OpenOrExit() {
  if (open_) return;
  std::string error;
  if (Open(error)) return;
  std::fprintf(stderr, "trzint: cannot show the screen: %s\n", error.c_str());
  platform::Exit(platform::kExitFailure);
}

bool NcursesTerminal::TooSmall() const { return LINES < Screen::kRows || COLS < Screen::kColumns; }

void NcursesTerminal::DrawCell(int row, int column, const Cell& cell) {
  const int foreground = cell.Attr & 0x0F;
  const int background = (cell.Attr >> 4) & 0x07;
  attr_t attrs = A_NORMAL;
  short pair = 0;
  switch (colourMode_) {
    case ColourMode::kSixteen:
      pair = static_cast<short>(1 + background * 16 + foreground);
      break;
    case ColourMode::kEight:
      pair = EightColourPair(foreground & 7, background);
      if (foreground & 8) attrs |= A_BOLD;
      break;
    case ColourMode::kMono:
      // As on a monochrome screen: a background means reverse, blue on black is underlined.
      if (background != 0) attrs |= A_REVERSE;
      if (foreground & 8) attrs |= A_BOLD;
      if (background == 0 && (foreground & 7) == 1) attrs |= A_UNDERLINE;
      break;
  }
  // The last cell of the last line would scroll a terminal that wraps; ncurses knows how to put
  // it there without scrolling.
  const Glyph& glyph = glyphs_[cell.Char];
  if (glyph.LineDrawing != 0) {
    mvaddch(row - 1, column - 1,
            static_cast<chtype>(glyph.LineDrawing) | attrs | static_cast<chtype>(COLOR_PAIR(pair)));
    return;
  }
  const wchar_t text[2] = {glyph.Wide, 0};
  cchar_t character;
  setcchar(&character, text, attrs, pair, nullptr);
  mvadd_wch(row - 1, column - 1, &character);
}

void NcursesTerminal::DrawNotice() {
  erase();
  const std::string size = "(now " + std::to_string(COLS) + " x " + std::to_string(LINES) + ")";
  mvaddnstr(0, 0, "Please make the terminal", COLS);
  mvaddnstr(1, 0, "at least 80 x 25.", COLS);
  mvaddnstr(2, 0, size.c_str(), COLS);
  mvaddnstr(3, 0, "Esc leaves the program.", COLS);
  curs_set(0);
  noticeShown_ = true;
  shownValid_ = false;
}

void NcursesTerminal::Flush() {
  if (!pending_) return;
  if (TooSmall()) {
    if (!noticeShown_) DrawNotice();
  } else {
    if (noticeShown_ || !shownValid_) {
      erase();
      noticeShown_ = false;
    }
    for (int row = 1; row <= Screen::kRows; ++row) {
      for (int column = 1; column <= Screen::kColumns; ++column) {
        const Cell& cell = latest_.At(row, column);
        if (shownValid_ && shown_.At(row, column) == cell) continue;
        DrawCell(row, column, cell);
      }
    }
    shown_ = latest_;
    shownValid_ = true;
    const CursorPlace& cursor = latest_.Cursor();
    if (cursor.Visible) {
      curs_set(1);
      move(cursor.Row - 1, cursor.Column - 1);
    } else {
      curs_set(0);
      move(Screen::kRows - 1, Screen::kColumns - 1);
    }
  }
  refresh();
  lastRefresh_ = Clock::now();
  pending_ = false;
}

void NcursesTerminal::Present(const Screen& screen, bool force) {
  OpenOrExit();
  latest_ = screen;
  pending_ = true;
  if (force || Clock::now() - lastRefresh_ >= kFrameTime) Flush();
}

void NcursesTerminal::HandleResize() {
  // ncurses has already taken the new size; everything is drawn anew.
  shownValid_ = false;
  noticeShown_ = false;
  clearok(curscr, TRUE);
  pending_ = true;
  Flush();
}

NcursesTerminal::Input NcursesTerminal::ReadInput() {
  if (!unicode_) {
    // Byte by byte: values up to FFh are characters, the rest ncurses's key codes.
    const int ch = wgetch(stdscr);
    if (ch == ERR) return {Input::kNone, 0};
    return {ch <= 0xFF ? Input::kCharacter : Input::kKeyCode, ch};
  }
  // A UTF-8 locale: a character of several bytes arrives whole, as its Unicode value.
  wint_t value = 0;
  const int got = wget_wch(stdscr, &value);
  if (got == ERR) return {Input::kNone, 0};
  return {got == KEY_CODE_YES ? Input::kKeyCode : Input::kCharacter, static_cast<int>(value)};
}

void NcursesTerminal::PushBack(const Input& input) {
  if (input.Kind == Input::kCharacter && unicode_) {
    unget_wch(static_cast<wchar_t>(input.Value));
  } else {
    ungetch(input.Value);
  }
}

std::optional<uint16_t> NcursesTerminal::DecodeEscape() {
  // ncurses has waited ESCDELAY for what follows Esc before handing it over alone.
  wtimeout(stdscr, 0);
  const Input next = ReadInput();
  if (next.Kind == Input::kNone) return kKeyEsc;
  if (next.Kind == Input::kCharacter && (next.Value == '[' || next.Value == 'O')) {
    // A key sequence the terminal database does not know: take it whole and drop it, so that its
    // letters do not arrive as typing.
    int c = wgetch(stdscr);
    while (c != ERR && !(c >= 0x40 && c <= 0x7E)) c = wgetch(stdscr);
    return std::nullopt;
  }
  if (next.Kind == Input::kCharacter && next.Value >= 0 && next.Value < 0x80) {
    if (const uint16_t alt = AltKeyForChar(static_cast<uint8_t>(next.Value)); alt != 0) return alt;
  }
  PushBack(next);
  return kKeyEsc;
}

std::optional<uint16_t> NcursesTerminal::Decode(const Input& input) {
  if (input.Kind == Input::kCharacter) {
    switch (input.Value) {
      case 27:
        return DecodeEscape();
      case kCtrlC:
        // Raw mode makes Ctrl-C a key; it ends the program in order, as SIGINT does.
        platform::SetPendingSignal(SIGINT);
        return std::nullopt;
      case '\r':
      case '\n':
        return kKeyEnter;
      case '\t':
        return kKeyTab;
      case 8:
      case 127:
        return kKeyBackspace;
      default:
        return KeyForTypedCharacter(static_cast<uint32_t>(input.Value), !unicode_);
    }
  }
  const int ch = input.Value;
  switch (ch) {
    case KEY_ENTER:
      return kKeyEnter;
    case KEY_BTAB:
      return kKeyShiftTab;
    case KEY_BACKSPACE:
      return kKeyBackspace;
    case KEY_UP:
      return kKeyUp;
    case KEY_DOWN:
      return kKeyDown;
    case KEY_LEFT:
      return kKeyLeft;
    case KEY_RIGHT:
      return kKeyRight;
    case KEY_PPAGE:
      return kKeyPageUp;
    case KEY_NPAGE:
      return kKeyPageDown;
    case KEY_HOME:
    case KEY_FIND:
      return kKeyHome;
    case KEY_END:
    case KEY_SELECT:
      return kKeyEnd;
    case KEY_IC:
      return kKeyInsert;
    case KEY_DC:
      return kKeyDelete;
    case KEY_MOUSE: {
      MEVENT event;
      if (getmouse(&event) != OK) return std::nullopt;
      if (event.bstate & BUTTON4_PRESSED) return kKeyUp;
      if (event.bstate & BUTTON5_PRESSED) return kKeyDown;
      return std::nullopt;
    }
    default:
      break;
  }
  if (ch >= KEY_F(1) && ch <= KEY_F(10))
    return static_cast<uint16_t>(kKeyF1 + ((ch - KEY_F(1)) << 8));
  return std::nullopt;
}

bool NcursesTerminal::ReadOneKey(std::optional<uint16_t>& key) {
  key.reset();
  const Input input = ReadInput();
  if (input.Kind == Input::kNone) return false;
  if (input.Kind == Input::kKeyCode && input.Value == KEY_RESIZE) {
    HandleResize();
    return true;
  }
  key = Decode(input);
  if (TooSmall()) {
    // The notice hides the form: a key would change what the operator cannot see. Esc alone acts:
    // it leaves the program, as the notice says, through each screen's own way out.
    if (key == kKeyEsc) leaving_ = true;
    key.reset();
  }
  if (leaving_) key = kKeyEsc;
  return true;
}

std::optional<uint16_t> NcursesTerminal::ReadKey(int timeoutMs) {
  OpenOrExit();
  if (pending_) Flush();
  if (leaving_) return kKeyEsc;
  if (waiting_) {
    const uint16_t key = *waiting_;
    waiting_.reset();
    return key;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    wtimeout(stdscr, left > 0 ? static_cast<int>(left) : 0);
    std::optional<uint16_t> key;
    if (!ReadOneKey(key)) return std::nullopt;  // time is up, or a signal came
    if (key) return key;
    if (platform::PendingSignal() != 0 || Clock::now() >= deadline) return std::nullopt;
  }
}

bool NcursesTerminal::KeyWaiting() {
  OpenOrExit();
  if (pending_ && Clock::now() - lastRefresh_ >= kFrameTime) Flush();
  if (waiting_ || leaving_) return true;
  // Keys that give no DOS code (a resize, an unknown sequence) are taken and looked past.
  for (;;) {
    wtimeout(stdscr, 0);
    if (!ReadOneKey(waiting_)) return false;
    if (waiting_) return true;
    if (platform::PendingSignal() != 0) return false;
  }
}

}  // namespace ui
