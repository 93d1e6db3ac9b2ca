/*
 * Lets a test that runs as root act as user kNobody. NobodysFolderIn prepares a folder that user
 * owns. RunAsNobody runs a scenario in a forked child that has dropped to that user, then turns
 * the piped text back into the scenario's result or a failure message.
 */
#include "support/as_nobody.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/forked_child.h"

namespace test_support {

std::string NobodysFolderIn(const std::string& parent) {
  const std::string folder = parent + "/nobody";
  // mkdir fails when the folder already exists, so each parent gives at most one such folder.
  if (mkdir(folder.c_str(), 0700) != 0) return "";
  // Only root may give a folder away, so a non-root caller keeps the folder as its own and leaves
  // the parent's mode untouched.
  if (geteuid() == 0 &&
      (chown(folder.c_str(), kNobody, kNobody) != 0 || chmod(parent.c_str(), 0755) != 0)) {
    return "";
  }
  return folder;
}

std::optional<std::string> RunAsNobody(const std::function<std::string()>& scenario) {
  if (geteuid() != 0) return std::nullopt;
  const std::optional<std::string> result = RunInForkedChild([&](int out) {
    // The group is changed first because once the user id is kNobody the process may no longer
    // change its group.
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
      WriteAllText(out, "could not become nobody");
      return;
    }
    // A marker before the result: a scenario that crashed writes nothing, one that
    // succeeded an empty result.
    WriteAllText(out, "R" + scenario());
  });
  if (!result) return std::nullopt;
  // With the marker, an empty pipe can only mean the child ended before writing anything.
  if (result->empty()) return std::string("the scenario ended without a result (crashed?)");
  // Text without the leading R is the child's own failure message, such as the one written when it
  // could not change user, and is returned as it stands. "R" alone becomes "", which means
  // success.
  if ((*result)[0] != 'R') return result;
  return result->substr(1);
}

}  // namespace test_support
