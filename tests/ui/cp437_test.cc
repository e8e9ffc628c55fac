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

}  // namespace
}  // namespace ui
