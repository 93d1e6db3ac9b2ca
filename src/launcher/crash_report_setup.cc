/*
 * Gathers the temporary folder, the peer id and the executable's version into a CrashReportFacts,
 * then applies them through a bug-handler binding. SetupCrashReportForRole loads the library,
 * collects the facts and calls ApplyCrashReportSettings. ApplyCrashReportSettings reads nothing
 * from the machine, so it can be driven with any facts and any binding.
 */
#include "launcher/crash_report_setup.h"

#include "common/peer_id.h"
#include "common/text.h"
#include "launcher/process_role.h"
#include "logging/statements.h"
#include "platform/file_version.h"
#include "platform/known_folders.h"
#include "platform/machine_identity.h"
#include "platform/module_path.h"

namespace {

constexpr char kReportSubfolder[] = "Corvane Network/zk11/";
constexpr char16_t kDisplayName[] = u"Norvik";

// A failure to save the peer id record is only traced; the id is returned and used all the same.
std::string PeerIdForCrashReports() {
  zk::peer_id_report report;
  std::string peerId =
      zk::peer_id::get_peer_id(zk::kPeerIdFlags, platform::SystemMachineIdentity(), &report);
  if (!report.recordSaved) {
    ZK_TRACE(kTraceLevelWarning, "SetupCrashReportForRole",
             "peer id record %s not saved: the id may change with the next start",
             report.recordPath.c_str());
  }
  return peerId;
}

}  // namespace

// "/tmp" and "/tmp/" both give "/tmp/" followed by the subfolder, so the slash is never doubled.
std::string CrashReportFolder(const std::string& tempFolder) {
  // Without a temporary folder the bare subfolder text is handed on, as ever.
  if (tempFolder.empty()) return kReportSubfolder;
  if (tempFolder.back() == '/') return tempFolder + kReportSubfolder;
  return tempFolder + "/" + kReportSubfolder;
}

std::string CrashReportProductKey(const std::string& role) {
  return IsRole(role, "Player") ? "native_player" : "corvane11";
}

void ApplyCrashReportSettings(bool reportShowMode, const std::string& role,
                              const CrashReportFacts& facts, const BugHandlerBinding& reporter) {
  // Each UTF-16 string is kept in a local so that its c_str pointer stays valid for the reporter
  // call that uses it.
  const std::u16string folder = text::Utf8ToUtf16(CrashReportFolder(facts.tempFolder));
  reporter.ZK_SetBugReportRootDir(folder.c_str());
  reporter.ZK_SetPeerID(facts.peerId.c_str());
  const std::u16string productKey = text::Utf8ToUtf16(CrashReportProductKey(role));
  const std::u16string version = text::Utf8ToUtf16(facts.version);
  reporter.ZK_InitBugHandler(kDisplayName, 0, 0, productKey.c_str(), version.c_str());
  reporter.ZK_SetReportShowMode(reportShowMode ? 1 : 0);
  reporter.ZK_SetAlwaysSendReport(1);
  // For the role "Renderer" the custom info is the single line "process_type=Renderer\n".
  reporter.ZK_SetCustomInfo(NewCustomInfo("process_type=" + role + "\n"));
}

void SetupCrashReportForRole(bool reportShowMode, const std::string& role) {
  LoadBugHandlerLibrary();
  CrashReportFacts facts;
  facts.tempFolder = platform::TempFolder();
  facts.peerId = PeerIdForCrashReports();
  facts.version = platform::GetFileVersionString(platform::ExecutablePath());
  ApplyCrashReportSettings(reportShowMode, role, facts, ProcessBugHandler());
}
