// Folders that stand for the Windows object namespaces. Named mutexes, events, atoms,
// sections, windows and trace providers of one user live in the per-user folder;
// "Global\" names in the machine-wide one.
//   per-user      $XDG_RUNTIME_DIR/corvane, else /tmp/corvane-<uid>: mode 0700 and
//                 owned by the caller, or it is refused (another user cannot plant it)
//   machine-wide  <temporary folder>/corvane-global: sticky and writable by everyone,
//                 like /tmp, so that each object file keeps its owner's permissions
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// The folder at `path`, made with `mode` when missing. False when it cannot be made,
// is not a real folder (a link, a file), or - with `mustBeOwn` - belongs to someone
// else or is open to others; without it the folder must grant at least `mode`, so
// nobody else can have prepared it for us. A folder of the caller's own that grants
// less than `mode` (its maker died before setting the mode) is given `mode`.
bool EnsureNamespaceFolder(const std::string& path, mode_t mode, bool mustBeOwn);

// Creates the folder when missing. False (and an empty path) when it cannot be
// created or belongs to someone else.
bool UserNamespaceDir(std::string* dir);
bool MachineNamespaceDir(std::string* dir);

}  // namespace platform
