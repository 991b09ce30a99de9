/* Links the installed companion library and checks its linear scan on the worked example. */
#include <quorvel_closed_form.h>
#include <math.h>
#include <stdio.h>

int main(void) {
    /* Width 10 over [0, 60): window 1 holds ranks 4 and 1 (13/15, 4/15), window 3 none. */
    const int32_t ranks[] = {3, 4, 1, 6, 2, 5};
    const double positions[] = {0, 10, 10, 25, 40, 59};
    const double range[] = {0, 60};
    const int32_t nfeat = 6, nwin = 6;
    const double width = 10;
    double upper[6], lower[6];
    pos_pmedian_cf(ranks, positions, range, &nfeat, &width, &nwin, upper, lower);
    if (fabs(upper[1] - 13.0 / 15) > 1e-12 || fabs(lower[1] - 4.0 / 15) > 1e-12 ||
        upper[3] != 2.0 || lower[3] != 2.0) {
        fprintf(stderr, "pos_pmedian_cf differs from the worked scan\n");
        return 1;
    }
    return 0;
}
