// ZEPConnection: the base's constructor and capability defaults.
#include "ZEPConnection.h"

#include "ZEPAdapter.h"

ZEPConnection::ZEPConnection(ZEPAdapter& prmAdapter, const std::string& prmName)
    : name(prmName), adapterSP(&prmAdapter) {}

ZEPConnection::~ZEPConnection() = default;

bool ZEPConnection::vIsReadable() const { return adapterSP->vIsReadable(); }

bool ZEPConnection::vIsWritable() const { return adapterSP->vIsWritable(); }
