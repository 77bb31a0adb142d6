// A module that carries only a version block: a connector file of an older
// release, for the installation check's version step.
extern "C" int OldConnectorMarker() { return 1; }
