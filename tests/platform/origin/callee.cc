// The companion library, found only through the caller's search path.
extern "C" __attribute__((visibility("default"))) int CorvaneTestOriginCallee() { return 2; }
