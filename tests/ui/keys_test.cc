/*
 * Checks how characters become 16-bit key codes and how key codes become commands. An ordinary key
 * has its scan code in the high byte and its character in the low byte, so '0' (30h) with scan
 * code 0Bh is 0x0B30. The command tests look such keys up in the standard tables of the entry
 * screen and the pick list.
 */
#include <gtest/gtest.h>

#include "ui/commands.h"
#include "ui/terminal.h"

namespace ui {
namespace {

struct KeyCase {
  char character;
  uint16_t key;
};
const KeyCase kCharKeys[] = {{'0', 0x0B30}, {'1', 0x0231}, {'9', 0x0A39}, {'a', 0x1E61},
                             {'P', 0x1950}, {' ', 0x3920}, {'$', 0x0524}, {'~', 0x297E}};

TEST(Keys, OrdinaryCharactersCarryTheirScanCode) {
  for (const KeyCase& c : kCharKeys) {
    SCOPED_TRACE(c.character);
    EXPECT_EQ(ui::KeyForChar(static_cast<uint8_t>(c.character)), c.key);
    EXPECT_EQ(ui::KeyChar(c.key), static_cast<uint8_t>(c.character));
  }
}

// Alt keys carry no character: the low byte is 0 and both cases of a letter give the same key. An
// expected 0 means that the character has no Alt key.
const KeyCase kAltKeys[] = {{'p', ui::kKeyAltP},
                            {'P', ui::kKeyAltP},
                            {'s', ui::kKeyAltS},
                            {'S', ui::kKeyAltS},
                            {'q', 0x1000},
                            {'m', 0x3200},
                            {'1', 0x7800},
                            {'0', 0x8100},
                            {'[', 0},
                            {' ', 0}};

TEST(Keys, TypedCharactersOfOtherScriptsHaveNoKeyInAUtf8Locale) {
  struct Case {
    const char* name;
    uint32_t character;
    bool eighthBitAlt;  // a locale that is not UTF-8
    std::optional<uint16_t> key;
  };
  // With the eighth bit as Alt, 80h is taken off: F0h gives 70h, 'p', and D3h gives 53h, 'S',
  // while A0h gives a blank, which has no Alt key. Characters must not be cut to a byte, or 0430h
  // would pass as 30h, the digit 0.
  const Case cases[] = {
      {"a letter", 'p', false, 0x1970},
      {"a digit", '7', true, 0x0837},
      {"Ctrl-Z", 26, false, 0x2C1A},
      {"Cyrillic a", 0x0430, false, std::nullopt},
      {"Cyrillic schwa", 0x04D9, false, std::nullopt},
      {"an emoji", 0x1F600, false, std::nullopt},
      {"a with grave, UTF-8", 0xE0, false, std::nullopt},
      {"F0h in a UTF-8 locale", 0xF0, false, std::nullopt},
      {"F0h with the eighth bit as Alt", 0xF0, true, kKeyAltP},
      {"D3h with the eighth bit as Alt", 0xD3, true, kKeyAltS},
      {"the eighth bit on a character that has no Alt key", 0xA0, true, std::nullopt},
      {"DEL", 0x7F, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeyForTypedCharacter(c.character, c.eighthBitAlt), c.key);
  }
}

TEST(Keys, AltLettersInEitherCase) {
  for (const KeyCase& c : kAltKeys) {
    SCOPED_TRACE(c.character);
    EXPECT_EQ(ui::AltKeyForChar(static_cast<uint8_t>(c.character)), c.key);
  }
}

TEST(CommandProcessor, MapsKeysToCommands) {
  ui::CommandProcessor commands = ui::StandardEntryCommands();
  commands.AddCommand(201, ui::kKeyAltP);
  commands.AddCommand(202, ui::kKeyAltS);
  EXPECT_EQ(commands.CommandFor(ui::kKeyAltP), 201);
  EXPECT_EQ(commands.CommandFor(ui::kKeyAltS), 202);
  EXPECT_EQ(commands.CommandFor(ui::kKeyEsc), ui::kLeaveCommand);
  EXPECT_EQ(commands.CommandFor(ui::kKeyEnter), ui::kNextFieldCommand);
  EXPECT_EQ(commands.CommandFor(ui::kKeyShiftTab), ui::kPreviousFieldCommand);
  // A digit has no command, which leaves it free to be taken as input.
  EXPECT_EQ(commands.CommandFor(ui::KeyForChar('5')), std::nullopt);
  // A key mapped again takes the newer command.
  commands.AddCommand(203, ui::kKeyAltP);
  EXPECT_EQ(commands.CommandFor(ui::kKeyAltP), 203);
}

// Enter selects here, where the entry table has it go to the next field, so the two tables cannot
// stand in for each other.
TEST(CommandProcessor, PickListsSelectWithEnter) {
  const CommandProcessor commands = StandardPickCommands();
  EXPECT_EQ(commands.CommandFor(ui::kKeyEnter), ui::kSelectCommand);
  EXPECT_EQ(commands.CommandFor(ui::kKeyEsc), ui::kLeaveCommand);
  EXPECT_EQ(commands.CommandFor(ui::kKeyTab), std::nullopt);
}

}  // namespace
}  // namespace ui
