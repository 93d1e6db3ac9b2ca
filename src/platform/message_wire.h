// The bytes of a window message between processes (internal to the platform layer;
// the tests use it to hand-craft malformed messages).
//
// Each message travels on a connection of its own to the window's socket: one packet
// with a WireHeader followed by the WM_COPYDATA payload, if any, inline up to
// kWireInlinePayload bytes; a larger payload travels as an anonymous memory file
// (SCM_RIGHTS) and the header says so. A sent message is answered on the same
// connection with one WireReply packet, which may carry one descriptor (a handle for
// the sender). All numbers are in the machine's byte order: both ends run on the same
// machine.
#pragma once

#include <cstdint>

namespace platform {

constexpr uint32_t kWireMagic = 0x4D575643;       // "CVWM"
constexpr uint32_t kWireReplyMagic = 0x52575643;  // "CVWR"
constexpr uint16_t kWireVersion = 1;
constexpr uint32_t kWireInlinePayload = 64 * 1024;

enum class WireKind : uint16_t { kPost = 1, kSend = 2 };

constexpr uint32_t kWirePayloadInFile = 1;   // WireHeader::flags
constexpr uint32_t kWireReplyHasHandle = 1;  // WireReply::flags

struct WireHeader {
  uint32_t magic;
  uint16_t version;
  uint16_t kind;    // WireKind
  uint32_t window;  // must be the window whose socket received it
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;  // not used for WM_COPYDATA, whose data follows instead
  uint64_t copyDwData;
  uint32_t copyCbData;  // must equal the payload bytes that arrive
  uint32_t flags;
};

// A header with the fixed fields and the addressing filled in; everything else zero.
inline WireHeader NewWireHeader(WireKind kind, uint32_t window, uint32_t message) {
  WireHeader header{};
  header.magic = kWireMagic;
  header.version = kWireVersion;
  header.kind = static_cast<uint16_t>(kind);
  header.window = window;
  header.message = message;
  return header;
}

struct WireReply {
  uint32_t magic;
  uint32_t flags;
  int64_t result;
};

}  // namespace platform
