// The statistics library binding and its thread.
#pragma once

#include <string>

class ZKStatHelper {
 public:
  static ZKStatHelper* Instance();
  void InitBrowserZKStat();
  void InitRendererZKStat();
  void Uninit();
  // Reports one plug-in update batch; false when the entry point is unbound.
  bool TrackPluginCopyFile(const std::string& batch);
};
