#include "platform/profile_text.h"

#include <optional>

namespace platform {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

enum class LineKind { kOther, kSection, kEntry };

// One line of the file; `begin`/`end` are byte offsets, `end` before the "\n".
struct Line {
  size_t begin = 0;
  size_t end = 0;
  LineKind kind = LineKind::kOther;
  std::string_view name;  // section or key name, untrimmed
  size_t valueBegin = 0;  // for entries: offset just after "="
};

Line ClassifyLine(std::string_view text, size_t begin, size_t end) {
  Line line{begin, end};
  std::string_view content = text.substr(begin, end - begin);
  std::string_view trimmed = Trim(content);
  if (!trimmed.empty() && trimmed.front() == '[') {
    size_t close = trimmed.find(']');
    if (close != std::string_view::npos) {
      line.kind = LineKind::kSection;
      line.name = trimmed.substr(1, close - 1);
      return line;
    }
  }
  size_t equals = content.find('=');
  if (equals != std::string_view::npos) {
    line.kind = LineKind::kEntry;
    line.name = content.substr(0, equals);
    line.valueBegin = begin + equals + 1;
  }
  return line;
}

// Hands every line to `visit`, in order, until it returns false. Lines are looked at
// one at a time and never kept: a file of millions of lines costs no more memory than
// its text.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  // A byte-order mark belongs to no line's name; it stays in the file untouched.
  size_t begin = text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
  while (begin < text.size()) {
    size_t newline = text.find('\n', begin);
    size_t end = newline == std::string_view::npos ? text.size() : newline;
    if (!visit(ClassifyLine(text, begin, end))) return;
    begin = end + 1;
  }
}

// What a look-up or an edit needs of the first section named `section`.
struct SectionMatch {
  bool found = false;
  std::optional<Line> entry;  // the section's first entry named `key`
  Line lastContent;           // its last non-blank line, the header when it has none
};

SectionMatch FindSection(std::string_view text, std::string_view section, std::string_view key) {
  SectionMatch match;
  ForEachLine(text, [&](const Line& line) {
    if (!match.found) {
      if (line.kind == LineKind::kSection && SameName(line.name, section)) {
        match.found = true;
        match.lastContent = line;
      }
      return true;
    }
    if (line.kind == LineKind::kSection) return false;  // the section ends here
    if (!match.entry && line.kind == LineKind::kEntry && SameName(line.name, key)) {
      match.entry = line;
    }
    if (!Trim(text.substr(line.begin, line.end - line.begin)).empty()) match.lastContent = line;
    return true;
  });
  return match;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string_view LineEnding(std::string_view text) {
  size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return "\r\n";
  return (newline > 0 && text[newline - 1] == '\r') ? "\r\n" : "\n";
}

bool EndsLine(std::string_view text) { return text.empty() || text.back() == '\n'; }

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
  const SectionMatch match = FindSection(text, section, key);
  if (!match.entry) return std::nullopt;
  const Line& entry = *match.entry;
  std::string_view value = text.substr(entry.valueBegin, entry.end - entry.valueBegin);
  return std::string(Unquote(Trim(value)));
}

bool IsStorableProfileEntry(std::string_view section, std::string_view key,
                            std::string_view value) {
  auto hasBreak = [](std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  if (hasBreak(section) || hasBreak(key) || hasBreak(value)) return false;
  if (section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos) {
    return false;
  }
  // A line that starts with "[" reads back as a section header once a "]" follows in
  // the key or the value: the entry would be lost and the keys after it moved.
  const std::string_view trimmedKey = Trim(key);
  return !Trim(section).empty() && !trimmedKey.empty() && trimmedKey.front() != '[';
}

std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
  const SectionMatch match = FindSection(text, section, key);
  const std::string eol(LineEnding(text));
  std::string result(text);
  if (!match.found) {
    if (!EndsLine(result)) result += eol;
    result +=
        "[" + std::string(section) + "]" + eol + std::string(key) + "=" + std::string(value) + eol;
    return result;
  }
  if (const std::optional<Line>& entry = match.entry) {
    // Keep the line's own ending: a "\r" before the "\n" is not part of the value.
    size_t valueEnd = entry->end;
    if (valueEnd > entry->valueBegin && text[valueEnd - 1] == '\r') --valueEnd;
    result.replace(entry->valueBegin, valueEnd - entry->valueBegin, value);
    return result;
  }
  // After the section's last non-blank line, so blank lines that part it from the
  // next section stay where they are.
  std::string newLine = std::string(key) + "=" + std::string(value) + eol;
  size_t insertAt = match.lastContent.end;
  if (insertAt >= text.size()) {  // the last line of the file, maybe without an ending
    if (!EndsLine(result)) result += eol;
    result += newLine;
  } else {
    result.insert(insertAt + 1, newLine);
  }
  return result;
}

}  // namespace platform
