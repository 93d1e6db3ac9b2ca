// MAC addresses that are not a machine's own: placeholders, broadcast-like values and
// the fixed addresses of well-known virtual and dial-up adapters. Such an address would
// give many machines the same identity, so the peer identity never uses one.
#pragma once

#include <string_view>

namespace zk {

// True when `mac` (12 hex digits as formatted by the peer identity) matches one of the
// patterns, position by position, where an "N" in a pattern matches anything. Strings
// of any other length match nothing.
bool matches_mac_blacklist(std::string_view mac);

}  // namespace zk
