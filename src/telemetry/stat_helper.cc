// The statistics library is not bound yet; the start and stop steps already mark
// their entry and exit for whoever traces at the verbose level.
#include "telemetry/stat_helper.h"

#include "logging/statements.h"

ZKStatHelper* ZKStatHelper::Instance() {
  static ZKStatHelper helper;
  return &helper;
}

void ZKStatHelper::InitBrowserZKStat() {
  ZK_TRACE(kTraceLevelVerbose, "ZKStatHelper::InitBrowserZKStat", "Enter");
  ZK_TRACE(kTraceLevelVerbose, "ZKStatHelper::InitBrowserZKStat", "Leave");
}

void ZKStatHelper::InitRendererZKStat() {
  ZK_TRACE(kTraceLevelVerbose, "ZKStatHelper::InitRendererZKStat", "Enter");
  ZK_TRACE(kTraceLevelVerbose, "ZKStatHelper::InitRendererZKStat", "Leave");
}

void ZKStatHelper::Uninit() {
  ZK_TRACE(kTraceLevelVerbose, "ZKStatHelper::Uninit", "Enter");
  ZK_TRACE(kTraceLevelVerbose, "ZKStatHelper::Uninit", "Leave");
}

bool ZKStatHelper::TrackPluginCopyFile(const std::string&) { return false; }
