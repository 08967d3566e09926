#ifndef ZEMBREL_CPU_NORMAL_NORMAL_PAIRS_H
#define ZEMBREL_CPU_NORMAL_NORMAL_PAIRS_H

#include "emulation/cpu/common/decodedop.h"

// The handler that runs two bound ops one after the other as a pair, or null when their
// handlers are not both of the kinds that pair.
OpHandler normalPairHandler(const DecodedOp* first, const DecodedOp* second);

#endif
