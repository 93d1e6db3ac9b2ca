/*
 * Loads the kernel library beside the executable and logs each step. RunKernel then resolves the
 * kernel's RunMain and calls it. RunPlayer loads the player library from the program folder and
 * calls its PluginMain with the non-empty arguments from the process command line. No module
 * handle is freed here.
 */
#include "launcher/engine_handoff.h"

#include <cstdint>
#include <vector>

#include "logging/statements.h"
#include "platform/command_line.h"
#include "platform/module_path.h"

namespace KestNamespace {
namespace {

constexpr char kFunction[] = "KestNamespace::RunMain";
// The Windows error numbers the look-up line has always shown.
constexpr int kErrorModuleNotFound = 126;
constexpr int kErrorProcNotFound = 127;

using KernelRunMain = int (*)(void* hInstance, void* hPrevInstance, const char* commandLine,
                              int nShowCmd);
using PlayerPluginMain = int (*)(int argc, char** argv);

// Only the low 32 bits fit the %08X log field, so on a 64-bit build the upper half of the address
// is not shown; null prints 0x00000000.
uint32_t Low32(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

platform::ModuleHandle LoadKernelModule() {
  ZK_LOG_INFO(kFunction, "load KESTKernel.dll");
  platform::ModuleHandle kernel =
      platform::LoadLibrary(platform::PathBesideExecutable("..\\KESTKernel.dll"));
  ZK_LOG_INFO(kFunction, "load KESTKernel.dll, instance: 0x%08X", Low32(kernel));
  return kernel;
}

void RunKernel(platform::ModuleHandle kernel, void* hInstance, void* hPrevInstance,
               const std::string& commandLineUtf8, int nShowCmd) {
  void* entry = kernel ? platform::GetProcAddress(kernel, "RunMain") : nullptr;
  // No kernel gives 126, a kernel without RunMain gives 127, and both found gives 0; these are
  // fixed numbers, not the last error.
  const int error = !kernel ? kErrorModuleNotFound : !entry ? kErrorProcNotFound : 0;
  ZK_LOG_INFO(kFunction, "GetProcAddress KESTKernel.dll RunMain, fRunMain: 0x%08X, err: %d",
              Low32(entry), error);
  // Nothing is called when either step failed, and RunMain's return value is not kept.
  if (!entry) return;
  reinterpret_cast<KernelRunMain>(entry)(hInstance, hPrevInstance, commandLineUtf8.c_str(),
                                         nShowCmd);
}

void RunPlayer() {
  platform::ModuleHandle player =
      platform::LoadLibrary(platform::ProgramFolder() + "/native/ZKPlayer.dll");
  void* entry = player ? platform::GetProcAddress(player, "PluginMain") : nullptr;
  if (!entry) return;
  // Empty arguments are left out; the rest keep their order, program path first.
  std::vector<std::string> arguments;
  // Arguments "prog", "" and "--x" give argc 2 and argv {"prog", "--x", nullptr}.
  for (std::string& argument : platform::CommandLineToArgvW(platform::GetCommandLineW())) {
    if (!argument.empty()) arguments.push_back(std::move(argument));
  }
  // argv points into the strings held by `arguments`, which is complete before this loop and stays
  // alive through the call, so no pointer is invalidated by a reallocation.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  reinterpret_cast<PlayerPluginMain>(entry)(static_cast<int>(arguments.size()), argv.data());
}

}  // namespace KestNamespace
