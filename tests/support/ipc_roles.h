// What the helper processes of the inter-process tests understand (the roles are in
// tests/platform/ipc_roles_fixture.cc).
#pragma once

#include <cstdint>
#include <string>

#include "platform/message.h"

namespace test_support::ipc_roles {

// Messages the test window understands.
constexpr uint32_t kSumMessage = platform::WM_USER + 1;            // returns wParam + lParam
constexpr uint32_t kPostedMessage = platform::WM_USER + 2;         // reports "posted w l"
constexpr uint32_t kQuitMessage = platform::WM_USER + 3;           // PostQuitMessage(wParam)
constexpr uint32_t kProcessHandleMessage = platform::WM_USER + 4;  // replies with its process
constexpr uint32_t kInSendMessage = platform::WM_USER + 5;         // 1 if InSendMessage, else 2
constexpr uint32_t kStartProgramMessage = platform::WM_USER + 6;   // starts "sleep 60": its pid

// FNV-1a over the bytes: what the test window reports of a WM_COPYDATA payload.
inline uint32_t Checksum(const void* data, uint32_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t sum = 2166136261u;
  for (uint32_t i = 0; i < count; ++i) sum = (sum ^ bytes[i]) * 16777619u;
  return sum;
}

// The line the test window reports for each WM_COPYDATA it receives.
inline std::string CopyDataLine(uint64_t wParam, uint64_t dwData, uint32_t cbData,
                                uint32_t checksum) {
  return "copydata " + std::to_string(wParam) + " " + std::to_string(dwData) + " " +
         std::to_string(cbData) + " " + std::to_string(checksum);
}

}  // namespace test_support::ipc_roles
