#include "intake/argument_processing.h"

#include <array>
#include <filesystem>
#include <string_view>

#include "common/text.h"

namespace {

struct LinkPrefix {
  std::string_view prefix;
  std::string_view startType;  // empty: the start type stays as it is
};

// Tested in this order; the first match decides.
constexpr std::array<LinkPrefix, 6> kLinkPrefixes = {{
    {"ed2k://", "Ed2k"},
    {"corvane://", "Corvane"},
    {"magnet:?", "Magnet"},
    {"http://", ""},
    {"https://", ""},
    {"ftp://", ""},
}};

// PathFileExists: a file or a folder. Errors (no access, a name too long) count as
// "not there", so the argument is looked at as a link or a switch instead.
bool PathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(path), error);
}

// The start type a file of this extension stands for; empty for any other file.
std::string_view FileStartType(std::string_view extension) {
  if (text::EqualsIgnoringCase(extension, ".torrent")) return "Torrent";
  if (text::EqualsIgnoringCase(extension, ".td")) return "TD";
  if (text::EqualsIgnoringCase(extension, ".downlist")) return "downlist";
  if (text::EqualsIgnoringCase(extension, ".zkb")) return "download_list";
  return {};
}

// -Name:Value, /Name:Value or -Name. A colon as the first or second character leaves
// both empty.
void ParseSwitch(const std::string& argument, std::string* key, std::string* value) {
  const size_t colon = argument.find(':');
  if (colon == std::string::npos) {
    *key = argument.substr(1);
    return;
  }
  if (colon < 2) return;
  *key = argument.substr(1, colon - 1);
  *value = argument.substr(colon + 1);
}

}  // namespace

void ZKShellCommandManager::SetStartType(const std::string& value) {
  std::lock_guard<std::mutex> guard(startInfoLock_);
  startType_ = value;
}

void ZKShellCommandManager::RecordSwitch(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(startInfoLock_);
  if (text::EqualsIgnoringCase(key, "StartType")) {
    startType_ = value;
  } else if (text::EqualsIgnoringCase(key, "ClientProcess")) {
    clientProcess_ = value;
  } else if (text::EqualsIgnoringCase(key, "StartSource")) {
    startSource_ = value;
  } else if (text::EqualsIgnoringCase(key, "yunfetchback")) {
    yunFetchBack_ = 1;
  }
}

int ZKShellCommandManager::ProcessArguments(const std::vector<std::string>& arguments, bool post) {
  int result = 1;
  for (const std::string& argument : arguments) {
    if (argument.empty()) continue;
    std::string key;
    std::string value;
    if (PathExists(argument)) {
      key = "path";
      value = argument;
      const std::string_view startType = FileStartType(text::PathExtension(argument));
      if (!startType.empty()) SetStartType(std::string(startType));
    } else if (ClassifyLink(argument)) {
      key = "url";
      value = argument;
    } else {
      ParseSwitch(argument, &key, &value);
      RecordSwitch(key, value);
    }
    // Only the last argument's answer counts.
    result = NotifyHandlers(key, value, post);
  }
  return result;
}

int ZKShellCommandManager::ProcessOwnArguments() { return ProcessArguments(arguments_, false); }

bool ZKShellCommandManager::ClassifyLink(const std::string& text) {
  for (const LinkPrefix& link : kLinkPrefixes) {
    if (!text::StartsWithIgnoringCase(text, link.prefix)) continue;
    if (!link.startType.empty()) SetStartType(std::string(link.startType));
    return true;
  }
  return false;
}

int ZKShellCommandManager::NotifyHandlers(const std::string& key, const std::string& value,
                                          bool post) {
  std::vector<IZKShellCommand*> handlers;
  {
    // A copy, so a handler registered meanwhile on the main thread cannot disturb
    // the walk on the shell command thread.
    std::lock_guard<std::mutex> guard(handlersLock_);
    handlers = post ? postHandlers_ : preHandlers_;
  }
  int result = 1;
  for (IZKShellCommand* handler : handlers) {
    const bool accepted =
        post ? handler->OnShellPostCommand(key, value) : handler->OnShellPreCommand(key, value);
    if (!accepted) result = 0;
  }
  return result;
}

void ZKShellCommandManager::GetStartType(std::string* text) const {
  std::lock_guard<std::mutex> guard(startInfoLock_);
  *text = startType_;
}

void ZKShellCommandManager::GetClientProcess(std::string* text) const {
  std::lock_guard<std::mutex> guard(startInfoLock_);
  *text = clientProcess_;
}

void ZKShellCommandManager::GetStartSource(std::string* text) const {
  std::lock_guard<std::mutex> guard(startInfoLock_);
  *text = startSource_;
}

int ZKShellCommandManager::IsYunFetchBack() const {
  std::lock_guard<std::mutex> guard(startInfoLock_);
  return yunFetchBack_;
}
