// ZEPAdapter: the base object (name, count, user exits, capability
// defaults). The process-wide statics live in ZEPAdapter.cpp.
#include "ZEPAdapter.h"

ZEPAdapter::ZEPAdapter(const std::string& prmName) : name(prmName) {}

ZEPAdapter::~ZEPAdapter() = default;

bool ZEPAdapter::vIsWritable() const { return false; }

bool ZEPAdapter::vIsReadable() const { return false; }
