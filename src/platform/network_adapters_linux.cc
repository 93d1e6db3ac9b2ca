// Network adapters from /sys/class/net. The description is what callers filter virtual
// adapters by, so it names the driver of a real device and says "Virtual" for a device
// that only software provides (no hardware behind it), and names PPP and SLIP links.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "platform/machine_identity_linux.h"
#include "platform/sys_files_linux.h"

namespace platform {
namespace {

// Link types from the kernel's ARPHRD_* numbering.
constexpr int kLinkTypePpp = 512;
constexpr int kLinkTypeSlipFirst = 256;  // SLIP, CSLIP, SLIP6, CSLIP6
constexpr int kLinkTypeSlipLast = 259;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "aa:bb:cc:dd:ee:ff" to its bytes; empty for anything else.
std::string ParseHardwareAddress(const std::string& text) {
  std::string bytes;
  for (size_t position = 0; position < text.size(); position += 3) {
    if (position + 2 > text.size()) return std::string();
    const int high = HexDigit(text[position]);
    const int low = HexDigit(text[position + 1]);
    if (high < 0 || low < 0) return std::string();
    if (position + 2 < text.size() && text[position + 2] != ':') return std::string();
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

int ReadNumber(const std::string& path, int fallback) {
  std::string text;
  int value = fallback;
  if (!sys_files::ReadTrimmed(path, &text)) return fallback;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

struct IndexedAdapter {
  int index = 0;
  NetworkAdapter adapter;
};

NetworkAdapter ReadAdapter(const std::string& folder, const std::string& name) {
  NetworkAdapter adapter;
  std::string address;
  if (sys_files::ReadTrimmed(folder + "/address", &address)) {
    adapter.hardwareAddress = ParseHardwareAddress(address);
  }
  const std::string driver = sys_files::LinkTargetName(folder + "/device/driver");
  adapter.description = name + " (" + (driver.empty() ? "Virtual" : driver) + ")";
  const int type = ReadNumber(folder + "/type", 0);
  if (type == kLinkTypePpp) adapter.description += " PPP";
  if (type >= kLinkTypeSlipFirst && type <= kLinkTypeSlipLast) adapter.description += " SLIP";
  return adapter;
}

}  // namespace

bool LinuxMachineIdentity::NetworkAdapters(std::vector<NetworkAdapter>* adapters) const {
  const std::string base = roots_.sys + "/class/net";
  std::vector<std::string> names;
  if (!sys_files::FolderEntryNames(base, &names)) return false;
  std::vector<IndexedAdapter> found;
  for (const std::string& name : names) {
    const std::string folder = base + "/" + name;
    found.push_back({ReadNumber(folder + "/ifindex", 0), ReadAdapter(folder, name)});
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.index != b.index ? a.index < b.index : a.adapter.description < b.adapter.description;
  });
  adapters->clear();
  for (auto& item : found) adapters->push_back(std::move(item.adapter));
  return true;
}

}  // namespace platform
