// INI files the launcher shares with other programs: any text reads without harm, and
// a value stored through the editor reads back as stored.
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "platform/profile_text.h"

namespace {

bool ReadsBackAsIs(const std::string& value) {
  if (value.empty()) return true;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(value.front()) || blank(value.back())) return false;
  const bool quoted = value.size() >= 2 && value.front() == value.back() &&
                      (value.front() == '"' || value.front() == '\'');
  return !quoted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> fields = fuzz::Fields(data, size, 4);
  const std::string& section = fields[0];
  const std::string& key = fields[1];
  const std::string& value = fields[2];
  const std::string& text = fields[3];
  platform::FindProfileValue(text, section, key);
  if (!platform::IsStorableProfileEntry(section, key, value)) return 0;
  const std::string edited = platform::SetProfileValue(text, section, key, value);
  const auto stored = platform::FindProfileValue(edited, section, key);
  if (!stored) std::abort();
  if (ReadsBackAsIs(value) && *stored != value) std::abort();
  return 0;
}
