// Kept apart from the cache itself so that code using only the cache does not pull in the
// kernel's address-space code.
#include "emulation/cpu/common/decodedopcache.h"
#include "emulation/softmmu/soft_mmu.h"

void installDecodedOpCache() {
    KMemoryData::codeCacheFactory = []() -> std::unique_ptr<KCodeCache> { return std::make_unique<DecodedOpCache>(); };
}
