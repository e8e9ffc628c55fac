// Little-endian loads and stores for the on-disk images of the engine (headers, pages, journal
// records, record sections). Every number on disk is little-endian; 32-bit fields are signed.
// Images are built and decoded field by field with these, never by copying a struct.
#pragma once
#include <cstdint>

namespace engine {

inline uint16_t LoadUint16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline int16_t LoadInt16(const uint8_t* bytes) { return static_cast<int16_t>(LoadUint16(bytes)); }
inline int32_t LoadInt32(const uint8_t* bytes) {
  return static_cast<int32_t>(
      static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
      (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
}
inline void StoreUint16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}
inline void StoreInt16(uint8_t* bytes, int16_t value) {
  StoreUint16(bytes, static_cast<uint16_t>(value));
}
inline void StoreInt32(uint8_t* bytes, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  bytes[0] = static_cast<uint8_t>(v);
  bytes[1] = static_cast<uint8_t>(v >> 8);
  bytes[2] = static_cast<uint8_t>(v >> 16);
  bytes[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace engine
