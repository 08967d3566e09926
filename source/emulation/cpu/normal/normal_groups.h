#ifndef ZEMBREL_CPU_NORMAL_NORMAL_GROUPS_H
#define ZEMBREL_CPU_NORMAL_NORMAL_GROUPS_H

#include "emulation/cpu/common/decodedop.h"

// The handler that runs bound ops from first on as one group of four, three or two, among the
// available ones (first included), and in size how many it covers; null (size 1) where the
// handlers are not of the kinds that group.
OpHandler normalGroupHandler(const DecodedOp* first, U32 available, U32& size);

// For an op and its handler: the op's own handler where that is a group's or a compare-and-jump
// pair's, else null.
OpHandler normalAloneHandler(const DecodedOp* op, OpHandler handler);

#endif
