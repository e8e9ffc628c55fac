// The 80 x 25 text screen as the board's programs see it: every cell holds one code-page-437
// character and one DOS colour attribute (foreground in bits 0-3, background in bits 4-6, blink
// in bit 7; blue is bit 0 and red bit 2 of each colour). Rows and columns are 1-based, as on the
// DOS screen; everything written outside the 80 x 25 area is clipped, never wrapped.
//
// The model knows nothing of the terminal: windows draw into it, a Terminal shows it, and tests
// read it back cell by cell.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

struct Cell {
  uint8_t Char = ' ';   // code-page-437 byte
  uint8_t Attr = 0x07;  // DOS attribute byte
  bool operator==(const Cell&) const = default;
};

// Where the blinking cursor stands, when it is shown (in the current entry field).
struct CursorPlace {
  bool Visible = false;
  int Row = 1;
  int Column = 1;
  bool operator==(const CursorPlace&) const = default;
};

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  // Writes `cp437` from (row, column) to the right; the part outside the screen is dropped.
  void Write(int row, int column, std::string_view cp437, uint8_t attr);
  // Writes `count` copies of one character.
  void Fill(int row, int column, int count, uint8_t character, uint8_t attr);
  // Changes the attribute of `count` cells and keeps their characters (shadows).
  void Recolour(int row, int column, int count, uint8_t attr);
  // Every cell a space in `attr`.
  void Clear(uint8_t attr = 0x07);

  // REQUIRES: 1 <= row <= kRows, 1 <= column <= kColumns.
  const Cell& At(int row, int column) const;
  void Put(int row, int column, const Cell& cell);
  static bool Inside(int row, int column) {
    return row >= 1 && row <= kRows && column >= 1 && column <= kColumns;
  }

  // The characters of one row (80 bytes, code page 437), for tests and captures.
  std::string RowText(int row) const;

  void SetCursor(int row, int column) { cursor_ = {true, row, column}; }
  void HideCursor() { cursor_.Visible = false; }
  const CursorPlace& Cursor() const { return cursor_; }

  bool operator==(const Screen&) const = default;

 private:
  // REQUIRES: the cell is inside the screen, so the index is not negative.
  static size_t Index(int row, int column) {
    return static_cast<size_t>((row - 1) * kColumns + (column - 1));
  }

  std::array<Cell, kColumns * kRows> cells_{};
  CursorPlace cursor_;
};

}  // namespace ui
