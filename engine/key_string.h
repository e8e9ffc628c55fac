// A key string: a counted string of at most 30 bytes. Keys are compared as unsigned bytes, a
// shorter key sorting before a longer one with the same beginning.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace engine {

inline constexpr int kMaxKeyLength = 30;

struct KeyString {
  uint8_t Length = 0;
  std::array<uint8_t, kMaxKeyLength> Bytes{};

  // Copies `bytes`, cut to its first 30 bytes.
  static KeyString From(std::string_view bytes) {
    KeyString key;
    key.Length = static_cast<uint8_t>(std::min<size_t>(bytes.size(), kMaxKeyLength));
    std::copy_n(bytes.begin(), key.Length, key.Bytes.begin());
    return key;
  }
  std::string_view View() const {
    return std::string_view(reinterpret_cast<const char*>(Bytes.data()), Length);
  }
  friend bool operator==(const KeyString& a, const KeyString& b) { return a.View() == b.View(); }
};

}  // namespace engine
