#include "platform/profile_text.h"

#include <vector>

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

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  // A byte-order mark belongs to no line's name; it stays in the file untouched.
  size_t begin = text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
  while (begin < text.size()) {
    size_t newline = text.find('\n', begin);
    size_t end = newline == std::string_view::npos ? text.size() : newline;
    lines.push_back(ClassifyLine(text, begin, end));
    begin = end + 1;
  }
  return lines;
}

// The lines of the first section named `section`: [first, last) indices into lines,
// first being the header. False when there is no such section.
bool FindSection(const std::vector<Line>& lines, std::string_view section, size_t* first,
                 size_t* last) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != LineKind::kSection || !SameName(lines[i].name, section)) continue;
    size_t end = i + 1;
    while (end < lines.size() && lines[end].kind != LineKind::kSection) ++end;
    *first = i;
    *last = end;
    return true;
  }
  return false;
}

const Line* FindEntry(const std::vector<Line>& lines, size_t first, size_t last,
                      std::string_view key) {
  for (size_t i = first + 1; i < last; ++i) {
    if (lines[i].kind == LineKind::kEntry && SameName(lines[i].name, key)) return &lines[i];
  }
  return nullptr;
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
  std::vector<Line> lines = SplitLines(text);
  size_t first = 0, last = 0;
  if (!FindSection(lines, section, &first, &last)) return std::nullopt;
  const Line* entry = FindEntry(lines, first, last, key);
  if (entry == nullptr) return std::nullopt;
  std::string_view value = text.substr(entry->valueBegin, entry->end - entry->valueBegin);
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
  std::vector<Line> lines = SplitLines(text);
  const std::string eol(LineEnding(text));
  std::string result(text);
  size_t first = 0, last = 0;
  if (!FindSection(lines, section, &first, &last)) {
    if (!EndsLine(result)) result += eol;
    result +=
        "[" + std::string(section) + "]" + eol + std::string(key) + "=" + std::string(value) + eol;
    return result;
  }
  if (const Line* entry = FindEntry(lines, first, last, key)) {
    // Keep the line's own ending: a "\r" before the "\n" is not part of the value.
    size_t valueEnd = entry->end;
    if (valueEnd > entry->valueBegin && text[valueEnd - 1] == '\r') --valueEnd;
    result.replace(entry->valueBegin, valueEnd - entry->valueBegin, value);
    return result;
  }
  // After the section's last non-blank line, so blank lines that part it from the
  // next section stay where they are.
  size_t after = first;
  for (size_t i = first + 1; i < last; ++i) {
    if (!Trim(text.substr(lines[i].begin, lines[i].end - lines[i].begin)).empty()) after = i;
  }
  std::string newLine = std::string(key) + "=" + std::string(value) + eol;
  size_t insertAt = lines[after].end;
  if (insertAt >= text.size()) {  // the last line of the file, maybe without an ending
    if (!EndsLine(result)) result += eol;
    result += newLine;
  } else {
    result.insert(insertAt + 1, newLine);
  }
  return result;
}

}  // namespace platform
