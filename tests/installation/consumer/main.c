/* Links the installed module and checks the worked examples of the exports. */
#include <quorvel.h>
#include <stdio.h>

#include "worked_scan.h"

/* Runs four running medians over one signal and one scan, counting each mismatch in failures
   instead of stopping, so that a single run prints them all before main turns the count into an
   exit code. */
static int failures = 0;

static void expect_medians(const char* what, const int32_t* got, const int32_t* expected,
                           int count) {
    for (int k = 0; k < count; ++k) {
        if (got[k] != expected[k]) {
            fprintf(stderr, "%s: medians[%d] = %d, expected %d\n", what, k, (int)got[k],
                    (int)expected[k]);
            ++failures;
        }
    }
}

int main(void) {
    const int32_t x[] = {4, 0, 3, 1, 2};
    const int32_t n = 5;
    const int32_t w3 = 3, w4 = 4, w5 = 5;
    int32_t out[5];

    mmedian(x, &n, &w3, out);
    expect_medians("mmedian w=3", out, (const int32_t[]){3, 1, 2}, 3);
    mmedian_c(x, &n, &w3, out);
    expect_medians("mmedian_c w=3", out, (const int32_t[]){2, 3, 1, 2, 2}, 5);
    /* Windows wrap round the ends, and an even width takes the lower of the two middle values:
       out[0] comes from {2, 4, 0, 3}, sorted 0, 2, 3, 4, which gives 2. */
    table_mmedian_c(x, &n, &w4, out);
    expect_medians("table_mmedian_c w=4", out, (const int32_t[]){2, 1, 1, 2, 1}, 5);
    heap_mmedian(x, &n, &w5, out);
    expect_medians("heap_mmedian w=5", out, (const int32_t[]){2}, 1);

    if (!worked_scan_holds(pos_pmedian)) {
        fprintf(stderr, "pos_pmedian differs from the worked scan\n");
        ++failures;
    }

    if (failures == 0) puts("installed Quorvel: running medians and scan as expected");
    return failures == 0 ? 0 : 1;
}
