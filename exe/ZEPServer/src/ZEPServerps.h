// ZEPServerps-2.0-mt: the proxies and stubs that carry IZEPServerMain and
// IZEPServerMainEvents between processes. A client and the server each
// register them once, before their first call.
#ifndef ZEPSERVER_ZEPSERVERPS_H
#define ZEPSERVER_ZEPSERVERPS_H

// Registers the interfaces' kits with the runtime; later calls do nothing.
void ZEPServerRegisterProxies();

#endif  // ZEPSERVER_ZEPSERVERPS_H
