// The few functions of libunwind's local interface that glog walks the stack with
// (for the stack traces in its failure reports), served by the C++ runtime's own
// unwinder.
//
// glog as packaged links against libunwind, whose shared library brings liblzma
// along; loading the two and running their start-up code cost every start of the
// launcher some 0.15 ms, a twentieth of a start that only hands its command line
// over. The runtime's unwinder, linked in for exceptions anyway, walks the stack as
// well, so the launcher links these instead of libunwind.
#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <unwind.h>

#include <cstddef>
#include <cstdint>

namespace {

// The walk lives in the caller's cursor: frames are collected at once, and each
// step moves on to the next of them.
struct Walk {
  unw_word_t current;
  unw_word_t count;
  unw_word_t frames[UNW_TDEP_CURSOR_LEN - 2];
};
static_assert(sizeof(Walk) <= sizeof(unw_cursor_t));

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* argument) {
  Walk* walk = static_cast<Walk*>(argument);
  const unw_word_t address = _Unwind_GetIP(context);
  // The outermost frame has no return address: the walk ends there, as libunwind's.
  if (address == 0) return _URC_END_OF_STACK;
  if (walk->count == sizeof(walk->frames) / sizeof(walk->frames[0])) return _URC_END_OF_STACK;
  walk->frames[walk->count++] = address;
  return _URC_NO_REASON;
}

}  // namespace

extern "C" {

// The walk starts in unw_init_local, which the caller calls next from the same frame.
int unw_tdep_getcontext(unw_tdep_context_t* /*context*/) { return 0; }

int unw_init_local(unw_cursor_t* cursor, unw_context_t* /*context*/) {
  Walk* walk = reinterpret_cast<Walk*>(cursor);
  walk->current = 0;
  walk->count = 0;
  _Unwind_Backtrace(CollectFrame, walk);
  // The first frame is this function's own; the walk begins with its caller's, as
  // libunwind's begins with the frame that took the context.
  walk->current = 1;
  return walk->count > walk->current ? 0 : -UNW_EUNSPEC;
}

int unw_step(unw_cursor_t* cursor) {
  Walk* walk = reinterpret_cast<Walk*>(cursor);
  if (walk->current + 1 >= walk->count) return 0;
  ++walk->current;
  return 1;
}

int unw_get_reg(unw_cursor_t* cursor, unw_regnum_t reg, unw_word_t* value) {
  const Walk* walk = reinterpret_cast<const Walk*>(cursor);
  if (reg != UNW_REG_IP) return -UNW_EBADREG;
  if (walk->current >= walk->count) return -UNW_EUNSPEC;
  *value = walk->frames[walk->current];
  return 0;
}

}  // extern "C"
