/*
 * Scrambles or restores bytes in place. Each byte is shifted by a mask taken from the running key,
 * and then the key is advanced from the plain byte and the counter. The free functions carry key
 * and counter by reference; the classes keep them as members, so successive calls continue one
 * stream.
 */
#include "common/stream_fuzzy.h"

namespace zk {
namespace {

// The sum of the key's four bytes is what masks each byte.
uint8_t KeyMask(uint32_t key) {
  // For example, key 0x01020304 gives 1 + 2 + 3 + 4 = 10. The sum can reach 1020 and is cut to its
  // low 8 bits.
  return static_cast<uint8_t>((key & 0xFF) + ((key >> 8) & 0xFF) + ((key >> 16) & 0xFF) +
                              ((key >> 24) & 0xFF));
}

// Unsigned arithmetic wraps modulo 2^32, which is the intended key schedule.
void Advance(uint8_t plain, uint32_t& key, uint32_t& counter) {
  key = key * 1194211693u + plain + counter + 12345u;
  ++counter;
}

}  // namespace

void stream_fuzzy_encode(uint8_t* buffer, size_t length, uint32_t& key, uint32_t& counter) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t plain = buffer[i];
    buffer[i] = static_cast<uint8_t>(plain + KeyMask(key));
    Advance(plain, key, counter);
  }
}

void stream_fuzzy_decode(uint8_t* buffer, size_t length, uint32_t& key, uint32_t& counter) {
  for (size_t i = 0; i < length; ++i) {
    // Subtracting the mask that encode added gives back the plain byte, which must feed Advance
    // just as it did in encode.
    const uint8_t plain = static_cast<uint8_t>(buffer[i] - KeyMask(key));
    buffer[i] = plain;
    Advance(plain, key, counter);
  }
}

stream_fuzzy_encoder::stream_fuzzy_encoder(uint32_t key, uint32_t counter)
    : key_(key), counter_(counter) {}
stream_fuzzy_encoder::~stream_fuzzy_encoder() = default;

void stream_fuzzy_encoder::encode(uint8_t* buffer, size_t length) {
  stream_fuzzy_encode(buffer, length, key_, counter_);
}

stream_fuzzy_decoder::stream_fuzzy_decoder(uint32_t key, uint32_t counter)
    : key_(key), counter_(counter) {}
stream_fuzzy_decoder::~stream_fuzzy_decoder() = default;

void stream_fuzzy_decoder::decode(uint8_t* buffer, size_t length) {
  stream_fuzzy_decode(buffer, length, key_, counter_);
}

}  // namespace zk
