// A library whose own search path is its folder ($ORIGIN), like a component that
// loads a companion library beside itself by its bare name.
extern "C" __attribute__((visibility("default"))) int CorvaneTestOriginCaller() { return 1; }
