// A module with nothing in it: a connector file of an older release (with a
// version block) or of none (without), for the installation check's version
// step.
extern "C" int OldConnectorMarker() { return 1; }
