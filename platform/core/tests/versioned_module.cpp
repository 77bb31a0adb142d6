// A module with nothing in it but its version block.
extern "C" int mvcore_versioned_module_marker() { return 1; }
