// The handler table, expanded from the one instruction list: value `name` is bound to the
// handler `normal_name` when some family file defines it. The declarations below are weak, so a
// family that is not built yet leaves its entries null and they fall back to normal_invalid;
// the interpreter library is linked whole so that every family file's handlers are seen.

#include <mutex>
#include <utility>

#include "emulation/cpu/normal/normal_groups.h"
#include "emulation/cpu/normal/normalcpu.h"

void onExitSignal(CPU* cpu, DecodedOp* op);

#define ZEMBREL_NORMAL_DECLARE(name, info, mnemonic) \
    void normal_##name(CPU* cpu, DecodedOp* op) __attribute__((weak));
ZEMBREL_INSTRUCTION_LIST(ZEMBREL_NORMAL_DECLARE)
#undef ZEMBREL_NORMAL_DECLARE

OpHandler normalOps[INSTRUCTION_COUNT];
NormalForms normalForms[INSTRUCTION_COUNT];

// Each family file that specialises handlers by address form lists them.
extern const NormalFormEntry normalAluForms[];
extern const U32 normalAluFormCount;
extern const NormalFormEntry normalMoveForms[];
extern const U32 normalMoveFormCount;
extern const NormalFormEntry normalControlForms[];
extern const U32 normalControlFormCount;

namespace {

const OpHandler namedHandlers[INSTRUCTION_COUNT] = {
#define ZEMBREL_NORMAL_ENTRY(name, info, mnemonic) normal_##name,
    ZEMBREL_INSTRUCTION_LIST(ZEMBREL_NORMAL_ENTRY)
#undef ZEMBREL_NORMAL_ENTRY
};

std::once_flag normalOpsOnce;

}  // namespace

void fillNormalOps() {
    std::call_once(normalOpsOnce, [] {
        for (U32 i = 0; i < INSTRUCTION_COUNT; i++) {
            normalOps[i] = namedHandlers[i] ? namedHandlers[i] : normal_invalid;
        }
        // The values whose entry does not follow the naming rule.
        normalOps[static_cast<U32>(Instruction::callback)] = onExitSignal;
        normalOps[static_cast<U32>(Instruction::testEnd)] = onTestEnd;
        normalOps[static_cast<U32>(Instruction::lastOpMarker)] = normal_invalid;
        DecodedOp::setExitHandlers(normal_done, normal_removed);
        DecodedOp::setAloneHandlers(normalAloneHandler);
        const std::pair<const NormalFormEntry*, U32> lists[] = {{normalAluForms, normalAluFormCount},
                                                                 {normalMoveForms, normalMoveFormCount},
                                                                 {normalControlForms, normalControlFormCount}};
        for (const auto& [list, count] : lists) {
            for (U32 i = 0; i < count; i++) {
                normalForms[static_cast<U32>(list[i].inst)] = list[i].forms;
            }
        }
    });
}

OpHandler normalHandlerFor(const DecodedOp* op) {
    U32 inst = static_cast<U32>(op->inst);
    const NormalForms& forms = normalForms[inst];
    if (forms.noIndex && !(op->opFlags & OP_FLAG_ADDRESS16)) {
        return op->sibIndex == 8 ? forms.noIndex : forms.indexed;
    }
    return normalOps[inst];
}

bool normalHasOwnHandler(Instruction inst) {
    fillNormalOps();
    return normalOps[static_cast<U32>(inst)] != normal_invalid;
}
