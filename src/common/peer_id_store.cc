// Where the peer record lives, and writing it.
#include <filesystem>

#include "common/peer_id.h"
#include "common/peer_record.h"
#include "platform/known_folders.h"

namespace zk {
namespace {

// True when the folder exists afterwards, whether it was already there, this call made it, or it
// appeared meanwhile. Failures land in `error` instead of throwing, so a failed create simply
// gives false.
bool EnsureFolder(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return true;
  return std::filesystem::create_directory(path, error) ||
         std::filesystem::is_directory(path, error);
}

}  // namespace

std::string peer_id::store_directory(bool create) {
  std::string base = platform::CommonAppDataFolder();
  // The temp folder replaces a shared data folder that is unknown or, when creating, could not be
  // made. With create false, only an empty base falls back.
  if (base.empty() || (create && !EnsureFolder(base))) base = platform::TempFolder();
  std::string path = base + "/Corvane Network";
  if (create) EnsureFolder(path);
  path += "/DownloadLib";
  if (create) EnsureFolder(path);
  return path;
}

std::string peer_id::record_path() { return store_directory(true) + "/pub_store.dat"; }

bool peer_id::save_record(const std::string& serial, const std::string& mac,
                          const std::string& hash) {
  return write_peer_record(record_path(), {serial, mac, hash});
}

}  // namespace zk
