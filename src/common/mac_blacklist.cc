/*
 * Checks a formatted MAC against a fixed table of twenty patterns, position by position, stopping
 * at the first match.
 */
#include "common/mac_blacklist.h"

#include <array>

namespace zk {
namespace {

constexpr size_t kMacDigits = 12;

constexpr std::array<std::string_view, 20> kPatterns = {
    "000000000000", "111111111111", "EE06756C0000", "05091D2A0000", "044B80808003",
    "8000600FE800", "NNFFFFFFNNNN", "005056C0NNNN", "44455354NNNN", "0000000000NN",
    "0800NN00000N", "000NNN00000N", "222222222222", "00E006095566", "02004C4F4F50",
    "0250F23D0001", "0600AF090C00", "101111111111", "F8F8F8F8F8F8", "FF075D0C0000",
};

bool Matches(std::string_view mac, std::string_view pattern) {
  for (size_t i = 0; i < kMacDigits; ++i) {
    // An 'N' matches any character: "005056C01234" matches "005056C0NNNN". Other positions compare
    // exactly, so lower-case hex never matches a pattern letter.
    if (pattern[i] != 'N' && pattern[i] != mac[i]) return false;
  }
  return true;
}

}  // namespace

bool matches_mac_blacklist(std::string_view mac) {
  // Matches reads twelve positions unchecked, so this length test keeps shorter input from being
  // read past its end.
  if (mac.size() != kMacDigits) return false;
  for (std::string_view pattern : kPatterns) {
    if (Matches(mac, pattern)) return true;
  }
  return false;
}

}  // namespace zk
