/* Links the installed module and checks the worked examples of the exports. */
#include <quorvel.h>
#include <math.h>
#include <stdio.h>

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
    table_mmedian_c(x, &n, &w4, out);
    expect_medians("table_mmedian_c w=4", out, (const int32_t[]){2, 1, 1, 2, 1}, 5);
    heap_mmedian(x, &n, &w5, out);
    expect_medians("heap_mmedian w=5", out, (const int32_t[]){2}, 1);

    /* The worked linear scan, width 10: window 1 holds ranks 4 and 1 (13/15, 4/15) and
     * window 3 is empty (2.0, 2.0). */
    const int32_t ranks[] = {3, 4, 1, 6, 2, 5};
    const double positions[] = {0, 10, 10, 25, 40, 59};
    const double range[] = {0, 60};
    const int32_t nfeat = 6, nwin = 6;
    const double width = 10;
    double upper[6], lower[6];
    pos_pmedian(ranks, positions, range, &nfeat, &width, &nwin, upper, lower);
    if (fabs(upper[1] - 13.0 / 15) > 1e-12 || fabs(lower[1] - 4.0 / 15) > 1e-12 ||
        upper[3] != 2.0 || lower[3] != 2.0) {
        fprintf(stderr, "pos_pmedian differs from the worked scan\n");
        ++failures;
    }

    if (failures == 0) puts("installed Quorvel: running medians and scan as expected");
    return failures == 0 ? 0 : 1;
}
