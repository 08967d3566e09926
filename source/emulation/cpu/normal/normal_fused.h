#ifndef ZEMBREL_CPU_NORMAL_NORMAL_FUSED_H
#define ZEMBREL_CPU_NORMAL_NORMAL_FUSED_H

#include "emulation/cpu/common/decodedop.h"

// The handler that runs a compare, test or decrement together with the conditional jump that
// follows it in its block, or null when the two do not form such a pair.
OpHandler normalFusedHandler(const DecodedOp* first, const DecodedOp* second);
// Whether the instruction can lead such a pair.
bool normalLeadsFusedPair(Instruction inst);

#endif
