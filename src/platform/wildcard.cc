#include "platform/wildcard.h"

#include <vector>

namespace platform {
namespace {

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Splits text into characters; a malformed sequence counts byte by byte, so any
// name can still be matched.
std::vector<std::string_view> Characters(std::string_view text) {
  std::vector<std::string_view> characters;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t length = SequenceLength(static_cast<unsigned char>(text[pos]));
    if (pos + length > text.size()) length = 1;
    for (size_t i = 1; i < length; ++i) {
      if (!IsContinuationByte(static_cast<unsigned char>(text[pos + i]))) {
        length = 1;
        break;
      }
    }
    characters.push_back(text.substr(pos, length));
    pos += length;
  }
  return characters;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameCharacter(std::string_view a, std::string_view b) {
  if (a.size() == 1 && b.size() == 1) return FoldAscii(a[0]) == FoldAscii(b[0]);
  return a == b;
}

}  // namespace

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") pattern = "*";
  std::vector<std::string_view> text = Characters(name);
  std::vector<std::string_view> wild = Characters(pattern);
  // Greedy match that returns to the last "*" and lets it take one more character
  // whenever the rest fails: linear in practice, never exponential.
  size_t t = 0, w = 0;
  size_t starAt = std::string_view::npos, resumeAt = 0;
  while (t < text.size()) {
    if (w < wild.size() && wild[w] == "*") {
      starAt = w++;
      resumeAt = t;
    } else if (w < wild.size() && (wild[w] == "?" || SameCharacter(wild[w], text[t]))) {
      ++w;
      ++t;
    } else if (starAt != std::string_view::npos) {
      w = starAt + 1;
      t = ++resumeAt;
    } else {
      return false;
    }
  }
  while (w < wild.size() && wild[w] == "*") ++w;
  return w == wild.size();
}

}  // namespace platform
