#include "ui/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace ui {
namespace {

struct GlyphCase {
  uint8_t code;
  char32_t glyph;
};
const GlyphCase kGlyphCases[] = {
    {0x01, U'\u263A'}, {0x0D, U'\u266A'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0x41, U'A'},
    {0x7F, U'\u2302'}, {0x81, U'\u00FC'}, {0xB0, U'\u2591'}, {0xB2, U'\u2593'}, {0xB3, U'\u2502'},
    {0xBA, U'\u2551'}, {0xC4, U'\u2500'}, {0xCD, U'\u2550'}, {0xD5, U'\u2552'}, {0xD6, U'\u2553'},
    {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'},
};

TEST(Cp437, DrawsTheGlyphsOfThePcScreen) {
  for (const GlyphCase& c : kGlyphCases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(static_cast<uint32_t>(ui::Cp437Glyph(c.code)), static_cast<uint32_t>(c.glyph));
  }
}

TEST(Cp437, NoCodeReachesTheTerminalAsAControlCharacter) {
  std::set<char32_t> glyphs;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char32_t glyph = ui::Cp437Glyph(static_cast<uint8_t>(code));
    // 7Fh is DEL and 80h-9Fh are the C1 controls, which a terminal may act on as it does on those
    // below 20h.
    EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0))
        << "control " << static_cast<uint32_t>(glyph);
    glyphs.insert(glyph);
    const char ascii = ui::Cp437Ascii(static_cast<uint8_t>(code));
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F);
  }
  // 00h, 20h and FFh share the blank; every other code has a glyph of its own.
  EXPECT_EQ(glyphs.size(), 254u);
}

TEST(Cp437, AsciiStandInsKeepFramesReadable) {
  EXPECT_EQ(ui::Cp437Ascii(0xC4), '-');
  EXPECT_EQ(ui::Cp437Ascii(0xCD), '-');
  EXPECT_EQ(ui::Cp437Ascii(0xBA), '|');
  EXPECT_EQ(ui::Cp437Ascii(0xD6), '+');
  EXPECT_EQ(ui::Cp437Ascii(0xB2), '#');
  EXPECT_EQ(ui::Cp437Ascii('A'), 'A');
}

TEST(Cp437, LinesBlocksAndShadesHaveALineDrawingCharacterOfTheSameShape) {
  struct Case {
    uint8_t code;
    char letter;  // the VT100 letter of the terminal's line-drawing set
  };
  const Case cases[] = {
      {0xDA, 'l'}, {0xC9, 'l'}, {0xD6, 'l'}, {0xD5, 'l'},  // top left, single, double and mixed
      {0xBF, 'k'}, {0xBB, 'k'}, {0xB7, 'k'}, {0xB8, 'k'},  // top right
      {0xC0, 'm'}, {0xC8, 'm'}, {0xD3, 'm'}, {0xD4, 'm'},  // bottom left
      {0xD9, 'j'}, {0xBC, 'j'}, {0xBD, 'j'}, {0xBE, 'j'},  // bottom right
      {0xC3, 't'}, {0xCC, 't'}, {0xC7, 't'}, {0xC6, 't'},  // tee pointing right
      {0xB4, 'u'}, {0xB9, 'u'}, {0xB6, 'u'}, {0xB5, 'u'},  // tee pointing left
      {0xC1, 'v'}, {0xCA, 'v'}, {0xD0, 'v'}, {0xCF, 'v'},  // tee pointing up
      {0xC2, 'w'}, {0xCB, 'w'}, {0xD2, 'w'}, {0xD1, 'w'},  // tee pointing down
      {0xC5, 'n'}, {0xCE, 'n'}, {0xD7, 'n'}, {0xD8, 'n'},  // cross
      {0xC4, 'q'}, {0xCD, 'q'}, {0xB3, 'x'}, {0xBA, 'x'},  // lines
      {0xB0, 'a'}, {0xB1, 'a'}, {0xB2, 'a'}, {0xDB, '0'},  // shades, the full block
      {0xF8, 'f'}, {0xF1, 'g'}, {0x1A, '+'}, {0x1B, ','},  // degree, plus-minus, arrows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(ui::Cp437LineDrawing(c.code), c.letter);
  }
  // Letters, digits and the accented letters have none: they are written as characters.
  for (const uint8_t code : {uint8_t{'A'}, uint8_t{'0'}, uint8_t{0x82}, uint8_t{0xE1}}) {
    EXPECT_EQ(ui::Cp437LineDrawing(code), 0) << static_cast<int>(code);
  }
}

}  // namespace
}  // namespace ui
