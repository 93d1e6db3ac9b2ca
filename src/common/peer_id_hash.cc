// The two computed parts of the id: the hash of the disk serial and the check
// character.
#include <bit>
#include <chrono>
#include <random>
#include <string_view>

#include "common/peer_id.h"

namespace zk {
namespace {

constexpr std::string_view kCheckAlphabet = "12345689ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kBase36Digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr uint32_t kHashModulus = 46655;  // 36^3: three base-36 digits
constexpr uint32_t kFoldModulus = 46654;

uint32_t DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 13;
}

// Least significant digit first.
std::string ThreeDigits(uint32_t value) {
  std::string digits;
  for (int i = 0; i < 3; ++i) {
    digits += kBase36Digits[value % 36];
    value /= 36;
  }
  return digits;
}

// A machine without any readable serial still needs a hash; the record keeps the one
// drawn here for as long as its MAC stays.
std::string RandomHash() {
  std::mt19937 generator(
      static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<uint32_t> draw(1, kHashModulus - 1);  // never "000"
  return ThreeDigits(draw(generator));
}

}  // namespace

std::string peer_id::serial_hash(std::string_view serial) {
  if (serial.empty()) return RandomHash();
  uint32_t value = 0;
  for (char c : serial)
    value = (value * 36 + DigitValue(static_cast<unsigned char>(c))) % kFoldModulus;
  // value + 1 lies in 1..46654, so a real serial never hashes to "000".
  return ThreeDigits((value + 1) % kHashModulus);
}

char peer_id::check_character(uint32_t flags) {
  return kCheckAlphabet[static_cast<size_t>(std::bit_width(flags))];
}

}  // namespace zk
