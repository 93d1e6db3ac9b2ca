// A loadable library with one export, so a test can tell a load that went through.
extern "C" __attribute__((visibility("default"))) int ProbeTargetLoaded() { return 1; }
