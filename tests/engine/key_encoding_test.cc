#include "engine/key_encoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "tests/support/temp_folder.h"

namespace engine {
namespace {

using test_support::ToHex;

using Packer = std::function<std::string(std::string_view, uint8_t)>;

struct PackCase {
  const char* name;
  Packer pack;
  std::string_view text;
  uint8_t n;
  const char* hex;
};

const PackCase kPackCases[] = {
    {"key6 two letters", PackKey6, "AB", 2, "86 20"},
    {"key6 lower case", PackKey6, "abc", 3, "86 28 C0"},
    {"key6 upper case", PackKey6, "ABC", 3, "86 28 C0"},
    {"key6 file name in 9 bytes", PackKey6, "FILE.ZIP", 9, "9A 9B 25 3B AA 70 00 00 00"},
    {"key6 n = 0 is the empty key", PackKey6, "FILE.ZIP", 0, ""},
    {"key6 empty text", PackKey6, "", 4, "00 00 00 00"},
    {"key6 13th character ignored", PackKey6, "ABCDEFGHIJKLM", 9, "86 28 E4 96 69 E8 A6 AA EC"},
    {"key6 12 characters fill 9 bytes", PackKey6, "ABCDEFGHIJKL", 9, "86 28 E4 96 69 E8 A6 AA EC"},
    {"key6 80h and above are spaces", PackKey6,
     "A\x80\xff"
     "B",
     3, "84 00 22"},
    {"key6 space, grave, braces are code 0", PackKey6, "A `{|}~\x7f", 6, "84 00 00 00 00 00"},
    {"key6 straddling code keeps leading bits", PackKey6, "___", 2, "FF FF"},
    {"numeric", PackNumericKey, "12.5", 2, "78 5B"},
    {"numeric star, comma, slash are code 0", PackNumericKey, "(*,/)", 3, "10 00 20"},
    {"numeric odd digit count", PackNumericKey, "123", 3, "78 90 00"},
    {"letter drops the last bits", PackLetterKey, "abc", 2, "08 86"},
    {"letter ignores case", PackLetterKey, "ABC", 2, "08 86"},
    {"letter digits are code 0", PackLetterKey, "1Z", 2, "06 80"},
    {"alnum keeps case", PackAlnumKey, "aB1", 3, "94 C0 80"},
    {"alnum punctuation is code 0", PackAlnumKey, "_.9", 3, "00 02 80"},
};

TEST(KeyEncoding, PacksTexts) {
  for (const PackCase& c : kPackCases) {
    SCOPED_TRACE(c.name);
    const std::string key = c.pack(c.text, c.n);
    EXPECT_EQ(key.size(), c.n);
    EXPECT_EQ(ToHex(key), c.hex);
  }
}

// Packing a single character into one byte shows its code in the top bits; every one of the 256
// characters is checked against the alphabets written out here.
struct AlphabetCase {
  const char* name;
  Packer pack;
  int bits;
  std::function<int(int)> code;
};

int Key6Code(int c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 33;
  return c >= 0x21 && c <= 0x5F ? c - 0x20 : 0;
}

const AlphabetCase kAlphabets[] = {
    {"numeric", PackNumericKey, 4,
     [](int c) {
       const std::string_view order = "()+-.0123456789";
       const size_t at = order.find(static_cast<char>(c));
       return at != std::string_view::npos ? static_cast<int>(at) + 1 : 0;
     }},
    {"letter", PackLetterKey, 5,
     [](int c) {
       if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
       return c >= 'a' && c <= 'z' ? c - 'a' + 1 : 0;
     }},
    {"key6", PackKey6, 6, Key6Code},
    {"alnum", PackAlnumKey, 6,
     [](int c) {
       if (c >= '0' && c <= '9') return c - '0' + 1;
       if (c >= 'A' && c <= 'Z') return c - 'A' + 11;
       return c >= 'a' && c <= 'z' ? c - 'a' + 37 : 0;
     }},
};

TEST(KeyEncoding, MapsEveryCharacterToItsCode) {
  for (const AlphabetCase& a : kAlphabets) {
    SCOPED_TRACE(a.name);
    for (int c = 0; c < 256; ++c) {
      SCOPED_TRACE(c);
      const std::string key = a.pack(std::string(1, static_cast<char>(c)), 1);
      ASSERT_EQ(key.size(), 1u);
      EXPECT_EQ(static_cast<uint8_t>(key[0]), a.code(c) << (8 - a.bits));
    }
  }
}

TEST(KeyEncoding, LooksAtNoMoreThan255Characters) {
  // 255 'A's then a 'Z': with room for 256 characters only the 255 'A's count.
  const std::string text = std::string(255, 'A') + "Z";
  const std::string key = PackNumericKey(text, 200);  // 'A' and 'Z' are 0 for this packer
  EXPECT_EQ(key, std::string(200, '\0'));
  const std::string digits = std::string(255, '0') + "9";
  EXPECT_EQ(ToHex(PackNumericKey(digits, 128).substr(126)), "66 60");
}

struct IntCase {
  const char* name;
  std::function<std::string()> encode;
  const char* hex;
};

const IntCase kIntCases[] = {
    {"int 300", [] { return EncodeIntKey(300); }, "01 2C"},
    {"int 65535", [] { return EncodeIntKey(65535); }, "FF FF"},
    {"int 0", [] { return EncodeIntKey(0); }, "00 00"},
    {"int -1 read as unsigned", [] { return EncodeIntKey(static_cast<uint16_t>(int16_t{-1})); },
     "FF FF"},
    {"long 0", [] { return EncodeLongKey(0); }, "80 00 00 00"},
    {"long -1", [] { return EncodeLongKey(-1); }, "7F FF FF FF"},
    {"long 1", [] { return EncodeLongKey(1); }, "80 00 00 01"},
    {"long 1000", [] { return EncodeLongKey(1000); }, "80 00 03 E8"},
    {"long minimum", [] { return EncodeLongKey(INT32_MIN); }, "00 00 00 00"},
    {"long maximum", [] { return EncodeLongKey(INT32_MAX); }, "FF FF FF FF"},
};

TEST(KeyEncoding, EncodesIntegers) {
  for (const IntCase& c : kIntCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToHex(c.encode()), c.hex);
  }
}

// Byte order of the keys (unsigned, as the index compares them) against the order of the values.
TEST(KeyEncoding, IntegerKeysSortLikeTheirValues) {
  const std::vector<int32_t> longs = {INT32_MIN, -70000, -256, -1,    0,
                                      1,         255,    256,  70000, INT32_MAX};
  for (size_t i = 1; i < longs.size(); ++i) {
    SCOPED_TRACE(longs[i]);
    EXPECT_LT(EncodeLongKey(longs[i - 1]), EncodeLongKey(longs[i]));
  }
  const std::vector<uint16_t> ints = {0, 1, 255, 256, 300, 32767, 32768, 65535};
  for (size_t i = 1; i < ints.size(); ++i) {
    SCOPED_TRACE(ints[i]);
    EXPECT_LT(EncodeIntKey(ints[i - 1]), EncodeIntKey(ints[i]));
  }
  // A negative 16-bit value is read as unsigned and sorts after every positive one.
  EXPECT_GT(EncodeIntKey(static_cast<uint16_t>(int16_t{-5})), EncodeIntKey(32767));
}

// What a PackKey6 key of n bytes sees of a text: the codes of the floor(8n / 6) characters that
// fit, missing characters counting as code 0, then the leading bits of the next code that still
// fit. Two keys must compare exactly as these sequences do.
std::vector<int> VisibleCodes(std::string_view text, int n) {
  const int whole = 8 * n / 6;
  const int partialBits = 8 * n - 6 * whole;
  std::vector<int> codes;
  for (int i = 0; i <= whole; ++i) {
    const int code = i < static_cast<int>(text.size())
                         ? Key6Code(static_cast<uint8_t>(text[static_cast<size_t>(i)]))
                         : 0;
    codes.push_back(i < whole ? code : code >> (6 - partialBits));
  }
  return codes;
}

int Sign(int value) { return (value > 0) - (value < 0); }

TEST(KeyEncoding, PackKey6KeepsTheOrderOfMappedTexts) {
  // A small alphabet makes equal and nearly equal texts common: letters in both cases, the ends
  // of the 6-bit range, and characters of code 0.
  const std::string_view alphabet("AaBbZz!_` {\x80\xff\x00\x01\x00", 16);
  std::mt19937 random(20240611);
  auto randomText = [&] {
    std::string text(random() % 16, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  int orderedPairs = 0;
  int equalPairs = 0;
  for (int iteration = 0; iteration < 100000; ++iteration) {
    const std::string a = randomText();
    const std::string b = randomText();
    const uint8_t n = static_cast<uint8_t>(random() % 13);
    SCOPED_TRACE(testing::Message() << "a=" << ToHex(a) << " b=" << ToHex(b) << " n=" << int{n});
    const std::string keyA = PackKey6(a, n);
    const std::string keyB = PackKey6(b, n);
    const std::vector<int> codesA = VisibleCodes(a, n);
    const std::vector<int> codesB = VisibleCodes(b, n);
    const int expected = codesA < codesB ? -1 : (codesB < codesA ? 1 : 0);
    ASSERT_EQ(Sign(keyA.compare(keyB)), expected);
    (expected == 0 ? equalPairs : orderedPairs)++;

    // Trailing spaces and NUL characters change nothing.
    std::string padded = a;
    padded.append(random() % 5, ' ');
    padded.append(random() % 5, '\0');
    padded.append(random() % 3, ' ');
    ASSERT_EQ(PackKey6(padded, n), keyA);
  }
  // Both outcomes occur often enough for the check to mean something.
  EXPECT_GT(orderedPairs, 10000);
  EXPECT_GT(equalPairs, 1000);
}

}  // namespace
}  // namespace engine
