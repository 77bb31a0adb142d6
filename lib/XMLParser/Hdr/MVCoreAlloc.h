// MVCoreAlloc: the C allocation functions of the core memory module, through
// which the XML reader hands expat its memory.
//
// Blocks come from the process-wide operator new and go back through
// operator delete, so that C libraries share the allocator of the C++ code.
// Each block remembers its size, which lets MVCoreRealloc serve expat's
// reallocations from the same allocator.
#ifndef XMLPARSER_MVCOREALLOC_H
#define XMLPARSER_MVCOREALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// A block of prmSize bytes, or null when memory runs out.
void* MVCoreMalloc(size_t prmSize);
// prmCount * prmSize bytes set to zero; null when memory runs out or the
// product overflows.
void* MVCoreCalloc(size_t prmCount, size_t prmSize);
// The block resized to prmSize, its contents kept up to the smaller size;
// null (and the old block kept) when memory runs out. A null block allocates.
void* MVCoreRealloc(void* prmBlock, size_t prmSize);
// Releases a block of the functions above; null is ignored.
void MVCoreFree(void* prmBlock);

#ifdef __cplusplus
}
#endif

#endif  // XMLPARSER_MVCOREALLOC_H
