// A module for the tests that has exports, but no DllGetClassObject.
extern "C" __attribute__((visibility("default"))) int NotAServer() { return 0; }
