// Code page 437 as the PC screen draws it: every one of the 256 codes has a glyph, the control
// range included (01h is a smiley, 0Dh a note, 1Ah an arrow), so a byte of a listing or a record
// is always shown as a picture and never reaches a terminal as a control character.
#pragma once
#include <cstdint>

namespace ui {

// The Unicode character of the glyph of `code` (00h and FFh, blank on the PC, give spaces).
char32_t Cp437Glyph(uint8_t code);
// A plain ASCII stand-in for terminals that cannot show Unicode: box lines become - | +, blocks
// become #, other characters above 7Eh or below 20h a near letter or '.'.
char Cp437Ascii(uint8_t code);
// The terminal's own line-drawing character that stands for `code`, named by its letter in the
// terminal database's alternate character set (the VT100 letters: 'q' the horizontal line, 'l' the
// top left corner, 'a' the shaded box, '0' the solid block); 0 for a code that has none. Double
// and mixed lines become the single line of the same shape.
char Cp437LineDrawing(uint8_t code);

}  // namespace ui
