#ifndef ZEMBREL_CPU_DECODEBLOCKCALLBACK_H
#define ZEMBREL_CPU_DECODEBLOCKCALLBACK_H

#include "util/types.h"

class DecodedOp;

// The decoder's only view of guest code. CPU implements it; tests implement it over a buffer.
// The order of the operations is part of the contract: CPU's virtual table begins with them.
class DecodeBlockCallback {
public:
    // Reads the byte at the linear address and advances the address by one. A memory fault
    // leaves by the kernel's throw, as every guest memory access does.
    virtual U8 fetchByte(U32& address) = 0;
    // Asked before each further instruction of a block: false when code decoded in the current
    // mode already starts at the address, so the block ends there and links to it.
    virtual bool shouldContinue(U32 address) = 0;
    // The first op of the block at the address, decoding it when needed; null when the code
    // there cannot be run.
    virtual DecodedOp* getOp(U32 address, U32 flags) = 0;
    // Whether the page of the address may be executed.
    virtual bool isValidExecutableAddress(U32 address) = 0;

    virtual ~DecodeBlockCallback() = default;
};

#endif
