// Global atoms: GlobalAddAtom, GlobalFindAtom, GlobalDeleteAtom.
//
// Windows keeps global atoms until the user logs off. Here the atom table is the
// folder <per-user namespace>/atoms/, which lives in the user's runtime folder and is
// cleared with it at log-out; a process that crashes leaves its atoms in place, just
// as on Windows. Each atom is one file named after its (case-folded) name holding its
// 16-bit value and reference count; additions and deletions run under the table's
// lock, so two processes adding the same name get the same atom.
//
// Names compare without regard to ASCII case, as on Windows. Values are 0xC000 to
// 0xFFFF; 0 means "none" (GetLastError() then says why: ERROR_FILE_NOT_FOUND for a
// missing atom, ERROR_INVALID_PARAMETER for an empty name or one over 255 characters).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using ATOM = uint16_t;

// Adds the name (or counts one more reference to it) and returns its atom.
ATOM GlobalAddAtom(const std::string& name);
ATOM GlobalFindAtom(const std::string& name);
// Drops one reference; the atom goes when none is left. Returns 0 on success, the
// atom itself when it could not be deleted (as on Windows).
ATOM GlobalDeleteAtom(ATOM atom);

}  // namespace platform
