#include "launcher/load_filter.h"

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string_view>

#include "common/text.h"
#include "common/xml.h"
#include "logging/statements.h"
#include "platform/full_path.h"
#include "platform/load_interception.h"
#include "platform/module_path.h"

namespace {

constexpr char kEjectFilterId[] = "EjectFilter";
// Inserted only when the configuration names no full name; stored lower-cased like
// every entry so that each of them is really refused.
constexpr std::array<std::string_view, 11> kBuiltInFullNames = {
    "nahimicosd.dll",          "wndmonitor.dll",      "nahimic2osd.dll",    "nahimicmsiosd.dll",
    "nhasusrog71osd.dll",      "nhasusu7mkiiosd.dll", "AudioDevProps2.dll", "nhAsusStrixOSD.dll",
    "nhAsusStrixDevProps.dll", "SS2OSD.dll",          "SS2DevProps.dll",
};

// The process-wide refusal lists. Loads on other threads read them while the first
// thread may still be tearing the filter down, hence the lock; it is never held
// while anything is loaded.
struct LoadFilterState {
  std::shared_mutex mutex;
  std::set<std::string, std::less<>> fullNames;
  std::set<std::string, std::less<>> extensions;
  bool initialised = false;
};

// Never destroyed: a library loaded while the process exits still finds the lists.
LoadFilterState& State() {
  static LoadFilterState* state = new LoadFilterState();
  return *state;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The lower-cased file part of the full path. Its length does not matter: a library
// loads from a path of any length here, so a refused name must be refused in a deep
// folder or from a deep working directory too.
std::optional<std::string> FullNameOf(const char* fileName) {
  const std::optional<platform::FullPathName> full = platform::GetFullPathName(fileName);
  if (!full || full->filePart.empty()) return std::nullopt;
  return LowerAscii(full->filePart);
}

void AddBuiltInFullNames(LoadFilterState& state) {
  std::unique_lock lock(state.mutex);
  for (std::string_view name : kBuiltInFullNames) state.fullNames.insert(LowerAscii(name));
}

bool FullNameListEmpty(LoadFilterState& state) {
  std::shared_lock lock(state.mutex);
  return state.fullNames.empty();
}

}  // namespace

std::string EjectFilterConfigPath() {
  return platform::PathBesideExecutable("..\\..\\Profiles\\CorvaneGlobalRemoteConfig.xml");
}

bool InitLoadFilter() { return InitLoadFilter(EjectFilterConfigPath()); }

bool InitLoadFilter(const std::string& configPath) {
  LoadFilterState& state = State();
  if (state.initialised) return false;
  if (!platform::RealDlopenAvailable()) {
    ZK_TRACE(kTraceLevelWarning, "InitLoadFilter", "no real dlopen: libraries are not filtered");
    return false;
  }
  platform::SetLoadDecision(&IsLoadAllowed);
  ReadEjectFilterConfig(configPath);
  // A configuration that names only extensions still gets the built-in names.
  if (FullNameListEmpty(state)) AddBuiltInFullNames(state);
  state.initialised = true;
  return true;
}

bool InstallLoadFilter() {
  if (!State().initialised || platform::LoadInterceptionInstalled()) return false;
  if (platform::InstallLoadInterception()) return true;
  ZK_TRACE(kTraceLevelWarning, "InstallLoadFilter",
           "loads are not routed through this program: libraries are not filtered");
  return false;
}

bool RemoveLoadFilter() {
  if (!State().initialised || !platform::LoadInterceptionInstalled()) return false;
  return platform::RemoveLoadInterception();
}

void ReleaseLoadFilter() {
  LoadFilterState& state = State();
  if (!state.initialised) return;
  if (platform::LoadInterceptionInstalled()) RemoveLoadFilter();
  {
    std::unique_lock lock(state.mutex);
    state.fullNames.clear();
    state.extensions.clear();
  }
  platform::SetLoadDecision(&IsLoadAllowed);
  state.initialised = false;
}

void ReadEjectFilterConfig() { ReadEjectFilterConfig(EjectFilterConfigPath()); }

void ReadEjectFilterConfig(const std::string& configPath) {
  zk::xml::xml_dom_parser parser;
  if (!parser.parse_file(configPath) || !parser.root()) {
    ZK_TRACE(kTraceLevelVerbose, "ReadEjectFilterConfig", "no readable configuration in %s",
             configPath.c_str());
    return;
  }
  for (const auto& group : parser.root()->children()) {
    const char* groupId = group->attr("id");
    if (!groupId || std::strcmp(groupId, kEjectFilterId) != 0) continue;
    for (const auto& entry : group->children()) {
      if (const char* entryId = entry->attr("id")) AddEjectFilterEntry(entryId, entry->text());
    }
    return;  // later groups with the same id are ignored
  }
}

void AddEjectFilterEntry(const std::string& id, const std::string& text) {
  LoadFilterState& state = State();
  std::unique_lock lock(state.mutex);
  if (id.find("FullName") != std::string::npos) {
    state.fullNames.insert(LowerAscii(text));
  } else if (id.find("Postfix") != std::string::npos) {
    state.extensions.insert(LowerAscii(text));
  }
}

bool IsLoadAllowed(const char* fileName) {
  if (!fileName) return false;
  LoadFilterState& state = State();
  const std::optional<std::string> fullName = FullNameOf(fileName);
  const std::string extension = LowerAscii(text::PathExtension(fileName));
  std::shared_lock lock(state.mutex);
  if (fullName && state.fullNames.count(*fullName)) return false;
  return state.extensions.count(extension) == 0;
}
