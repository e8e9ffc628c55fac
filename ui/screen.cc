/*
 * Keeps the screen's cells in one array, row after row, and clips each write to it, so that
 * callers may draw partly over an edge.
 */
#include "ui/screen.h"

#include <cassert>

namespace ui {

void Screen::Write(int row, int column, std::string_view cp437, uint8_t attr) {
  if (row < 1 || row > kRows) return;
  for (size_t i = 0; i < cp437.size(); ++i) {
    const int c = column + static_cast<int>(i);
    if (c > kColumns) break;
    // Skips rather than stops, since later characters may still be inside: "ABCD" written at
    // column -1 puts C in column 1.
    if (c < 1) continue;
    cells_[Index(row, c)] = Cell{static_cast<uint8_t>(cp437[i]), attr};
  }
}

void Screen::Fill(int row, int column, int count, uint8_t character, uint8_t attr) {
  if (row < 1 || row > kRows) return;
  for (int c = column; c < column + count && c <= kColumns; ++c) {
    if (c >= 1) cells_[Index(row, c)] = Cell{character, attr};
  }
}

void Screen::Recolour(int row, int column, int count, uint8_t attr) {
  if (row < 1 || row > kRows) return;
  for (int c = column; c < column + count && c <= kColumns; ++c) {
    if (c >= 1) cells_[Index(row, c)].Attr = attr;
  }
}

void Screen::Clear(uint8_t attr) {
  cells_.fill(Cell{' ', attr});
  // Only hidden: the old row and column remain and still count when two screens are compared.
  cursor_.Visible = false;
}

const Cell& Screen::At(int row, int column) const {
  // Reading cannot be clipped as writing is, because a reference to a real cell must be returned.
  assert(Inside(row, column));
  return cells_[Index(row, column)];
}

void Screen::Put(int row, int column, const Cell& cell) {
  if (Inside(row, column)) cells_[Index(row, column)] = cell;
}

std::string Screen::RowText(int row) const {
  std::string text;
  if (row < 1 || row > kRows) return text;
  text.reserve(kColumns);
  for (int c = 1; c <= kColumns; ++c) text.push_back(static_cast<char>(cells_[Index(row, c)].Char));
  return text;
}

}  // namespace ui
