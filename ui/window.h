// Framed windows on the screen model.
//
// A window is named by its inner area (1-based screen columns Left..Right, rows Top..Bottom); its
// frame lies one column or row outside, and its shadow (when wanted) two columns to the right of
// the frame and one row below it. Displaying a window saves every cell that frame and shadow
// cover and the cursor, which it hides; erasing it puts them back, so windows can be stacked and removed in reverse order.
//
// Frame characters come in the order upper-left, lower-left, upper-right, lower-right, top line,
// bottom line, left line, right line. A header stands centred on the top frame line. A vertical
// scroll bar is drawn on the left or right frame line: a track of one character with a slider of
// another at the place of the current item.
//
// Colours: a colour set holds 31 pairs (colour attribute, monochrome attribute); each part of a
// window takes the pair of its role and the toolkit's mode picks one attribute of it.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/screen.h"

namespace ui {

struct ColourPair {
  uint8_t Colour = 0x07;
  uint8_t Mono = 0x07;
};
using ColourSet = std::array<ColourPair, 31>;

// The roles of a colour set: the index of the pair each part of a window is drawn with. The
// indices not named here are carried with the set but not used by these windows.
enum ColourRole : int {
  kTextRole = 0,            // inner area of a window
  kFrameRole = 2,           // frame lines
  kHeaderRole = 3,          // header on the top frame line
  kShadowRole = 4,          // shadow beside and below a window
  kMessageRole = 5,         // a message to the operator ("Invalid number")
  kPromptRole = 6,          // prompt of an entry field
  kFieldRole = 9,           // an entry field
  kScrollBarRole = 12,      // scroll bar track
  kSliderRole = 13,         // scroll bar slider
  kPickItemRole = 17,       // an item of a pick list
  kSelectedFieldRole = 24,  // the current entry field
  kPickSelectedRole = 29,   // the highlighted item of a pick list
};

struct FrameChars {
  uint8_t UpperLeft, LowerLeft, UpperRight, LowerRight, Top, Bottom, Left, Right;
};
// The toolkit's standard frame: double horizontal and single vertical lines.
inline constexpr FrameChars kStandardFrame = {0xD5, 0xD4, 0xB8, 0xBE, 0xCD, 0xCD, 0xB3, 0xB3};

enum class ScrollBarSide { kNone, kLeft, kRight };

struct WindowSpec {
  int Left = 1, Top = 1, Right = 80, Bottom = 25;  // inner area
  const ColourSet* Colours = nullptr;              // REQUIRED
  FrameChars Frame = kStandardFrame;
  std::string Header;  // centred on the top frame line; empty = none
  bool Shadow = false;
  ScrollBarSide ScrollBar = ScrollBarSide::kNone;
  uint8_t TrackChar = 0xB0;
  uint8_t SliderChar = 0xB2;
};

// The attribute of `role` in the toolkit's current mode (colour or monochrome).
uint8_t RoleAttr(const ColourSet& colours, int role);
// Chooses the mode; the toolkit sets it from the terminal when it starts.
void SetMonochrome(bool on);
bool Monochrome();

class Window {
 public:
  Window(Screen& screen, const WindowSpec& spec) : screen_(screen), spec_(spec) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  // False when frame or shadow would leave the screen, or the inner area is empty.
  bool Fits() const;
  // Saves what the window covers and draws it with an empty inner area. False when it does not
  // fit (nothing is drawn then).
  bool Display();
  // Puts back what the window covered. Does nothing when it is not displayed.
  void Erase();
  bool Displayed() const { return displayed_; }

  int Rows() const { return spec_.Bottom - spec_.Top + 1; }
  int ColumnCount() const { return spec_.Right - spec_.Left + 1; }
  const WindowSpec& Spec() const { return spec_; }
  uint8_t Attr(int role) const { return RoleAttr(*spec_.Colours, role); }

  // Writes at a window-relative row and column of the inner area; the text is clipped at the
  // inner area's edges.
  void WriteText(int row, int column, std::string_view cp437, uint8_t attr);
  // Fills an inner row with spaces in the text attribute.
  void ClearRow(int row);
  void ClearInner();
  // Draws the frame line that carries the scroll bar with the slider at `position` of `count`
  // (both 1-based; count 0 or 1 puts it at the top).
  void DrawScrollBar(int position, int count);
  // Redraws the bottom frame line and, when `text` is not empty, `text` centred on it in `attr`.
  void DrawBottomLine(std::string_view text, uint8_t attr);
  // Places the screen's cursor at a window-relative cell of the inner area.
  void SetCursor(int row, int column);

 private:
  struct Saved {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;  // screen rectangle
    std::vector<Cell> Cells;
    CursorPlace Cursor;
  };
  int ScrollBarColumn() const;
  void DrawFrame();
  void DrawShadow();

  Screen& screen_;
  WindowSpec spec_;
  bool displayed_ = false;
  Saved saved_;
};

}  // namespace ui
