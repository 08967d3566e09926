// The x87 handlers (opcode bytes D8 to DF) and FXSAVE, FXRSTOR, XSAVE and XRSTOR: each calls
// the one function of its instruction form and moves on. x87 exceptions are only recorded
// here; FWAIT delivers them.

#include "emulation/cpu/common/fpu_common.h"
#include "emulation/cpu/normal/normal.h"

// Memory forms pass the effective address; a faulting access leaves before EIP moves.
#define ZEMBREL_NORMAL_FPU_MEMORY(name)      \
    NORMAL_HANDLER(name) {                   \
        common_##name(cpu, eaa(cpu, op));    \
        NORMAL_NEXT();                       \
    }

// Register forms pass i of ST(i), which the decoder puts in the reg field.
#define ZEMBREL_NORMAL_FPU_REGISTER(name)    \
    NORMAL_HANDLER(name) {                   \
        common_##name(cpu, op->reg);         \
        NORMAL_NEXT();                       \
    }

#define ZEMBREL_NORMAL_FPU_PLAIN(name)       \
    NORMAL_HANDLER(name) {                   \
        common_##name(cpu);                  \
        NORMAL_NEXT();                       \
    }

ZEMBREL_FPU_MEMORY_FORMS(ZEMBREL_NORMAL_FPU_MEMORY)
ZEMBREL_FPU_REGISTER_FORMS(ZEMBREL_NORMAL_FPU_REGISTER)
ZEMBREL_FPU_PLAIN_FORMS(ZEMBREL_NORMAL_FPU_PLAIN)
