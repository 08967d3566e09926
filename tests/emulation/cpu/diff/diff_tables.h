/* Every family's case table. A later family adds its table file and one line below. */
#ifndef ZEMBREL_TESTS_DIFF_TABLES_H
#define ZEMBREL_TESTS_DIFF_TABLES_H

#include "cases_integer.h"
#include "cases_muldiv.h"
#include "cases_bit.h"
#include "cases_string.h"
#include "cases_shift.h"
#include "cases_dshift.h"
#include "cases_simd.h"
#include "cases_lock.h"
#include "cases_x87.h"

/* Counts come from the array sizes, so a case added to a family's table is picked up without a
   change here. The family string only labels failures; results are looked up by case name alone,
   so a name must be unique across all tables, not just within its own. */
static const DiffTable diffTables[] = {
    { "integer", integerCases, sizeof(integerCases) / sizeof(integerCases[0]) },
    { "muldiv", muldivCases, sizeof(muldivCases) / sizeof(muldivCases[0]) },
    { "bit", bitCases, sizeof(bitCases) / sizeof(bitCases[0]) },
    { "string", stringCases, sizeof(stringCases) / sizeof(stringCases[0]) },
    { "shift", shiftCases, sizeof(shiftCases) / sizeof(shiftCases[0]) },
    { "dshift", dshiftCases, sizeof(dshiftCases) / sizeof(dshiftCases[0]) },
    { "simd", simdCases, sizeof(simdCases) / sizeof(simdCases[0]) },
    { "lock", lockCases, sizeof(lockCases) / sizeof(lockCases[0]) },
    { "x87", x87Cases, sizeof(x87Cases) / sizeof(x87Cases[0]) },
};

#endif
