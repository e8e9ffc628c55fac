/*
 * Checks how characters become 16-bit key codes and how a CommandProcessor turns key codes into
 * commands. An ordinary key holds its scan code in the high byte and its character in the low
 * byte, and the command tables are looked up by the whole code. StandardEntryCommands and
 * StandardPickCommands give ready tables, and AddCommand adds to them or replaces an entry.
 */
#include <gtest/gtest.h>

#include "platform/commands.h"
#include "platform/terminal.h"

namespace platform {
namespace {

struct KeyCase {
  char character;
  uint16_t key;
};
// For 'a' the key is 0x1E61: scan code 0x1E above character 0x61, so KeyChar gets the character
// back from the low byte.
const KeyCase kCharKeys[] = {{'0', 0x0B30}, {'1', 0x0231}, {'9', 0x0A39}, {'a', 0x1E61},
                             {'P', 0x1950}, {' ', 0x3920}, {'$', 0x0524}, {'~', 0x297E}};

TEST(Keys, OrdinaryCharactersCarryTheirScanCode) {
  for (const KeyCase& c : kCharKeys) {
    SCOPED_TRACE(c.character);
    EXPECT_EQ(KeyForChar(static_cast<uint8_t>(c.character)), c.key);
    EXPECT_EQ(KeyChar(c.key), static_cast<uint8_t>(c.character));
  }
}

// Both cases of a letter give the same key, and 0 means that the character has no Alt key.
const KeyCase kAltKeys[] = {{'p', kKeyAltP}, {'P', kKeyAltP}, {'s', kKeyAltS}, {'S', kKeyAltS},
                            {'q', 0x1000},   {'m', 0x3200},   {'1', 0x7800},   {'0', 0x8100},
                            {'[', 0},        {' ', 0}};

TEST(Keys, AltLettersInEitherCase) {
  for (const KeyCase& c : kAltKeys) {
    SCOPED_TRACE(c.character);
    EXPECT_EQ(AltKeyForChar(static_cast<uint8_t>(c.character)), c.key);
  }
}

TEST(CommandProcessor, MapsKeysToCommands) {
  CommandProcessor commands = StandardEntryCommands();
  commands.AddCommand(201, kKeyAltP);
  commands.AddCommand(202, kKeyAltS);
  EXPECT_EQ(commands.CommandFor(kKeyAltP), 201);
  EXPECT_EQ(commands.CommandFor(kKeyAltS), 202);
  EXPECT_EQ(commands.CommandFor(kKeyEsc), kLeaveCommand);
  EXPECT_EQ(commands.CommandFor(kKeyEnter), kNextFieldCommand);
  EXPECT_EQ(commands.CommandFor(kKeyShiftTab), kPreviousFieldCommand);
  // A key without a command gives an empty optional, so a caller can tell it from every command
  // number.
  EXPECT_EQ(commands.CommandFor(KeyForChar('5')), std::nullopt);
  // A key mapped again takes the newer command.
  commands.AddCommand(203, kKeyAltP);
  EXPECT_EQ(commands.CommandFor(kKeyAltP), 203);
}

TEST(CommandProcessor, PickListsSelectWithEnter) {
  const CommandProcessor commands = StandardPickCommands();
  // Enter selects here, while in the entry commands it moves to the next field.
  EXPECT_EQ(commands.CommandFor(kKeyEnter), kSelectCommand);
  EXPECT_EQ(commands.CommandFor(kKeyEsc), kLeaveCommand);
  EXPECT_EQ(commands.CommandFor(kKeyTab), std::nullopt);
}

}  // namespace
}  // namespace platform
