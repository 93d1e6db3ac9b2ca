// Corvane.exe: every process of the application starts here.
#include "launcher/entry.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
  platform::SetProcessCommandLine(argc, argv);
  constexpr int kShowNormal = 1;
  return wWinMain(nullptr, nullptr, "", kShowNormal);
}
