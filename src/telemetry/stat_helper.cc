// Not built yet: the statistics library is never bound.
#include "telemetry/stat_helper.h"

ZKStatHelper* ZKStatHelper::Instance() {
  static ZKStatHelper helper;
  return &helper;
}
void ZKStatHelper::InitBrowserZKStat() {}
void ZKStatHelper::InitRendererZKStat() {}
void ZKStatHelper::Uninit() {}
bool ZKStatHelper::TrackPluginCopyFile(const std::string&) { return false; }
