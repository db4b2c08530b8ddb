// little_endian.h: reading unsigned integers and floats stored little-endian
// (binary STL records, zip records, the host's lightweight files) the same on
// every machine. Callers check that the bytes are there: these read exactly
// the bytes they are given and know no file or bounds.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// The n-byte (n <= 8) unsigned value at bytes.
inline uint64_t read_little_endian(const void* bytes, std::size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[i];
  return v;
}

inline uint16_t read_le_u16(const void* bytes) { return uint16_t(read_little_endian(bytes, 2)); }
inline uint32_t read_le_u32(const void* bytes) { return uint32_t(read_little_endian(bytes, 4)); }
inline float read_le_float(const void* bytes) { return std::bit_cast<float>(read_le_u32(bytes)); }
