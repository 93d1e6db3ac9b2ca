#include "platform/process_proc_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace platform::proc_fs {
namespace {

// The kernel keeps a process's comm to TASK_COMM_LEN - 1 bytes.
constexpr size_t kCommLength = 15;

std::string ProcPath(uint32_t processId, const char* leaf) {
  return "/proc/" + std::to_string(processId) + "/" + leaf;
}

// Reads at most `limit` bytes of a /proc file (their size is reported as 0, so the
// file is read until end or limit).
bool ReadProcFile(const std::string& path, size_t limit, std::string* content) {
  content->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  while (content->size() < limit) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    content->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (content->size() > limit) content->resize(limit);
  return ok;
}

bool ReadLink(const std::string& path, std::string* target) {
  char buffer[PATH_MAX + 1];
  ssize_t length = readlink(path.c_str(), buffer, PATH_MAX);
  if (length <= 0) return false;
  target->assign(buffer, static_cast<size_t>(length));
  return true;
}

// The kernel appends " (deleted)" to the link of an executable whose file was removed
// or replaced (an update may do that to a running program); the process still runs
// the image it was started from, under its old name.
std::string WithoutDeletedMark(const std::string& target) {
  static constexpr std::string_view kMark = " (deleted)";
  if (target.size() <= kMark.size() || !target.ends_with(kMark)) return target;
  struct stat info;
  if (lstat(target.c_str(), &info) == 0) return target;  // a file really named so
  return target.substr(0, target.size() - kMark.size());
}

// Name from comm and argv[0] for processes whose executable link is closed to us.
// comm holds the executed file name cut to 15 bytes, argv[0] the whole one as the
// starter wrote it; argv[0] is taken only when the two agree, since a program may
// rewrite its argv[0] at will.
bool ImageNameFromCommAndCmdline(uint32_t processId, std::string* imageName) {
  std::string comm;
  if (!ReadProcFile(ProcPath(processId, "comm"), 64, &comm)) return false;
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (comm.empty()) return false;

  std::string cmdline;
  ReadProcFile(ProcPath(processId, "cmdline"), 8192, &cmdline);
  std::string argv0 = LastPathComponent(cmdline.substr(0, cmdline.find('\0')));
  bool argv0Agrees = argv0.size() >= comm.size() && argv0.compare(0, comm.size(), comm) == 0 &&
                     (argv0.size() == comm.size() || comm.size() == kCommLength);
  *imageName = argv0Agrees ? argv0 : comm;
  return true;
}

}  // namespace

std::string LastPathComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadStat(uint32_t processId, ProcStat* stat) {
  std::string content;
  if (!ReadProcFile(ProcPath(processId, "stat"), 1024, &content)) return false;
  // "pid (comm) state ppid ...": comm may itself hold blanks and parentheses, so the
  // fields resume after the last ")".
  size_t commEnd = content.rfind(')');
  if (commEnd == std::string::npos) return false;
  char state = 0;
  long long parent = -1;
  if (std::sscanf(content.c_str() + commEnd + 1, " %c %lld", &state, &parent) != 2) return false;
  if (parent < 0 || parent > INT_MAX) return false;
  stat->state = state;
  stat->parentProcessId = static_cast<uint32_t>(parent);
  return true;
}

bool ReadImageName(uint32_t processId, std::string* imageName) {
  imageName->clear();
  std::string target;
  if (ReadLink(ProcPath(processId, "exe"), &target)) {
    *imageName = LastPathComponent(WithoutDeletedMark(target));
    return !imageName->empty();
  }
  return ImageNameFromCommAndCmdline(processId, imageName);
}

}  // namespace platform::proc_fs
