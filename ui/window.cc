/*
 * Draws framed windows into the screen model and puts back what they covered. Display checks the
 * fit, saves the cells beneath, then draws frame, inner area and shadow; Erase writes the saved
 * cells back. Text, rows and cursor are addressed from 1 within the inner area and translated to
 * screen positions here. Overlapping windows must be erased in the reverse order of their display,
 * or an older saved area overwrites what is still shown.
 */
#include "ui/window.h"

namespace ui {
namespace {

// Read at each RoleAttr call, so a change affects later drawing only and leaves cells already
// drawn as they are.
bool monochrome = false;

// The shadow falls two columns to the right of the frame and one row below it.
constexpr int kShadowColumns = 2;
constexpr int kShadowRows = 1;

}  // namespace

uint8_t RoleAttr(const ColourSet& colours, int role) {
  // An unknown role gives light grey on black instead of reading past the colour set.
  if (role < 0 || role >= static_cast<int>(colours.size())) return 0x07;
  return monochrome ? colours[static_cast<size_t>(role)].Mono
                    : colours[static_cast<size_t>(role)].Colour;
}

void SetMonochrome(bool on) { monochrome = on; }
bool Monochrome() { return monochrome; }

// Erasing here writes to the screen, so the screen must outlive a window that is still displayed.
Window::~Window() { Erase(); }

bool Window::Fits() const {
  if (spec_.Colours == nullptr) return false;
  if (spec_.Right < spec_.Left || spec_.Bottom < spec_.Top) return false;
  // The frame lies one cell outside the inner area and the shadow beyond that. With a shadow,
  // Right can be 77 at most and Bottom 23, as 77 + 1 + 2 = 80 and 23 + 1 + 1 = 25.
  const int right = spec_.Right + 1 + (spec_.Shadow ? kShadowColumns : 0);
  const int bottom = spec_.Bottom + 1 + (spec_.Shadow ? kShadowRows : 0);
  return Screen::Inside(spec_.Top - 1, spec_.Left - 1) && Screen::Inside(bottom, right);
}

bool Window::Display() {
  if (displayed_) return true;
  if (!Fits()) return false;
  saved_.Left = spec_.Left - 1;
  saved_.Top = spec_.Top - 1;
  saved_.Right = spec_.Right + 1 + (spec_.Shadow ? kShadowColumns : 0);
  saved_.Bottom = spec_.Bottom + 1 + (spec_.Shadow ? kShadowRows : 0);
  saved_.Cells.clear();
  for (int row = saved_.Top; row <= saved_.Bottom; ++row) {
    for (int column = saved_.Left; column <= saved_.Right; ++column) {
      // Fits has already shown that the whole area is on the screen, which At requires.
      saved_.Cells.push_back(screen_.At(row, column));
    }
  }
  saved_.Cursor = screen_.Cursor();
  // A cursor blinking in a field under the window would show through it; Erase puts it back.
  screen_.HideCursor();
  // Must be set before the drawing below: the bottom line, scroll bar and row clearing do nothing
  // while the window is not displayed.
  displayed_ = true;
  DrawFrame();
  ClearInner();
  if (spec_.Shadow) DrawShadow();
  return true;
}

void Window::Erase() {
  if (!displayed_) return;
  size_t i = 0;
  for (int row = saved_.Top; row <= saved_.Bottom; ++row) {
    for (int column = saved_.Left; column <= saved_.Right; ++column) {
      // The loops run in the same order as in Display, so the running index meets each cell's own
      // copy.
      screen_.Put(row, column, saved_.Cells[i++]);
    }
  }
  if (saved_.Cursor.Visible) {
    screen_.SetCursor(saved_.Cursor.Row, saved_.Cursor.Column);
  } else {
    screen_.HideCursor();
  }
  displayed_ = false;
}

void Window::DrawFrame() {
  const FrameChars& f = spec_.Frame;
  const uint8_t frame = Attr(kFrameRole);
  const int top = spec_.Top - 1;
  const int left = spec_.Left - 1, right = spec_.Right + 1;
  const int width = ColumnCount();
  screen_.Fill(top, left, 1, f.UpperLeft, frame);
  screen_.Fill(top, spec_.Left, width, f.Top, frame);
  screen_.Fill(top, right, 1, f.UpperRight, frame);
  for (int row = spec_.Top; row <= spec_.Bottom; ++row) {
    screen_.Fill(row, left, 1, f.Left, frame);
    screen_.Fill(row, right, 1, f.Right, frame);
  }
  DrawBottomLine({}, 0);
  if (!spec_.Header.empty()) {
    // Centred on the whole top line; a header wider than the line is cut at the corners.
    const std::string_view header =
        std::string_view(spec_.Header).substr(0, static_cast<size_t>(width));
    // An odd space leaves the spare column on the right: a header of 7 in a width of 20 has 6
    // columns before it and 7 after.
    const int start = spec_.Left + (width - static_cast<int>(header.size())) / 2;
    screen_.Write(top, start, header, Attr(kHeaderRole));
  }
  // A count of 0 puts the slider on the top row until the owner of the window reports a real
  // position.
  if (spec_.ScrollBar != ScrollBarSide::kNone) DrawScrollBar(1, 0);
}

void Window::DrawBottomLine(std::string_view text, uint8_t attr) {
  if (!displayed_) return;
  const FrameChars& f = spec_.Frame;
  const uint8_t frame = Attr(kFrameRole);
  const int bottom = spec_.Bottom + 1;
  // The whole line is redrawn first, so a shorter text leaves nothing of the previous one and an
  // empty text restores the plain frame.
  screen_.Fill(bottom, spec_.Left - 1, 1, f.LowerLeft, frame);
  screen_.Fill(bottom, spec_.Left, ColumnCount(), f.Bottom, frame);
  screen_.Fill(bottom, spec_.Right + 1, 1, f.LowerRight, frame);
  if (text.empty()) return;
  text = text.substr(0, static_cast<size_t>(ColumnCount()));
  const int start = spec_.Left + (ColumnCount() - static_cast<int>(text.size())) / 2;
  screen_.Write(bottom, start, text, attr);
}

void Window::DrawShadow() {
  const uint8_t shadow = Attr(kShadowRole);
  const int right = spec_.Right + 1;
  const int bottom = spec_.Bottom + 1;
  for (int row = spec_.Top; row <= bottom; ++row) {
    screen_.Recolour(row, right + 1, kShadowColumns, shadow);
  }
  // Starts two columns right of the frame's left edge and ends under the side shadow: with Left 10
  // and Right 29, 22 cells from column 11 to 32.
  screen_.Recolour(bottom + 1, spec_.Left + 1, right + kShadowColumns - spec_.Left, shadow);
}

int Window::ScrollBarColumn() const {
  return spec_.ScrollBar == ScrollBarSide::kLeft ? spec_.Left - 1 : spec_.Right + 1;
}

void Window::DrawScrollBar(int position, int count) {
  if (!displayed_ || spec_.ScrollBar == ScrollBarSide::kNone) return;
  const int column = ScrollBarColumn();
  const int rows = Rows();
  for (int row = spec_.Top; row <= spec_.Bottom; ++row) {
    screen_.Fill(row, column, 1, spec_.TrackChar, Attr(kScrollBarRole));
  }
  int offset = 0;
  // A single item or a single row leaves the slider at the top; this also keeps the divisor below
  // from being zero.
  if (count > 1 && rows > 1) {
    // With 10 rows and 25 items, item 13 gives (12 * 9 * 2 + 24) / 48 = 5, the sixth row, and item
    // 25 gives 9, the last one.
    if (position < 1) position = 1;
    if (position > count) position = count;
    // First item at the top of the track, last item at its bottom, rounded to the nearest row.
    offset = static_cast<int>((static_cast<int64_t>(position - 1) * (rows - 1) * 2 + (count - 1)) /
                              (2 * static_cast<int64_t>(count - 1)));
  }
  screen_.Fill(spec_.Top + offset, column, 1, spec_.SliderChar, Attr(kSliderRole));
}

void Window::WriteText(int row, int column, std::string_view cp437, uint8_t attr) {
  if (!displayed_ || row < 1 || row > Rows()) return;
  // Clip on the left and on the right of the inner area.
  if (column < 1) {
    const size_t skip = static_cast<size_t>(1 - column);
    if (skip >= cp437.size()) return;
    cp437.remove_prefix(skip);
    column = 1;
  }
  if (column > ColumnCount()) return;
  // Keeps what fits up to the right edge: from column 15 of 20, that is 6 characters.
  cp437 = cp437.substr(0, static_cast<size_t>(ColumnCount() - column + 1));
  screen_.Write(spec_.Top + row - 1, spec_.Left + column - 1, cp437, attr);
}

void Window::ClearRow(int row) {
  if (!displayed_ || row < 1 || row > Rows()) return;
  screen_.Fill(spec_.Top + row - 1, spec_.Left, ColumnCount(), ' ', Attr(kTextRole));
}

void Window::ClearInner() {
  for (int row = 1; row <= Rows(); ++row) ClearRow(row);
}

void Window::SetCursor(int row, int column) {
  if (row < 1 || row > Rows() || column < 1 || column > ColumnCount()) {
    // A position outside the inner area hides the cursor, so it never blinks on the frame or
    // beyond it.
    screen_.HideCursor();
    return;
  }
  screen_.SetCursor(spec_.Top + row - 1, spec_.Left + column - 1);
}

}  // namespace ui
