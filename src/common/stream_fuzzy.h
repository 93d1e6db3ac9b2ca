// A byte-wise scrambling with a running key, used to keep the peer record from being
// read or edited casually. It is not encryption. Both directions advance the key with
// the plain byte, so an encoder and a decoder started with the same key and counter
// stay in step, and a stream may be processed in several pieces by carrying the key
// and counter from one call to the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk {

// In place over `length` bytes; `key` and `counter` come back advanced so that a
// following call continues the same stream.
void stream_fuzzy_encode(uint8_t* buffer, size_t length, uint32_t& key, uint32_t& counter);
void stream_fuzzy_decode(uint8_t* buffer, size_t length, uint32_t& key, uint32_t& counter);

// The same operations holding the running key and counter between calls.
class stream_fuzzy_encoder {
 public:
  explicit stream_fuzzy_encoder(uint32_t key, uint32_t counter = 0);
  virtual ~stream_fuzzy_encoder();

  void encode(uint8_t* buffer, size_t length);

 private:
  uint32_t key_;
  uint32_t counter_;
};

class stream_fuzzy_decoder {
 public:
  explicit stream_fuzzy_decoder(uint32_t key, uint32_t counter = 0);
  virtual ~stream_fuzzy_decoder();

  void decode(uint8_t* buffer, size_t length);

 private:
  uint32_t key_;
  uint32_t counter_;
};

}  // namespace zk
