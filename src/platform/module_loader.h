// LoadLibraryExW / GetProcAddress over dlopen / dlsym. A bare file name is looked for
// first in the DLL directory (SetDllDirectoryW), then where dlopen looks.
#pragma once

#include <string>

namespace platform {

using ModuleHandle = void*;

bool SetDllDirectory(const std::string& folder);
// Null on failure; LastModuleError() then says why.
ModuleHandle LoadLibrary(const std::string& pathOrName);
void* GetProcAddress(ModuleHandle module, const char* name);
// Text of the last failed load or look-up on this thread.
std::string LastModuleError();

}  // namespace platform
