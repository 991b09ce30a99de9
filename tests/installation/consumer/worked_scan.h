/* The worked linear scan, width 10 over [0, 60): window 1 holds ranks 4 and 1 (13/15, 4/15)
 * and window 3 is empty (2.0, 2.0). The module's exact scan and the companion's closed-form
 * scan take the same arguments and give it alike. */
#ifndef QUORVEL_CONSUMER_WORKED_SCAN_H
#define QUORVEL_CONSUMER_WORKED_SCAN_H

#include <math.h>
#include <stdint.h>

typedef void scan_export(const int32_t* ranks, const double* positions, const double* range,
                         const int32_t* nfeat, const double* width, const int32_t* nwin,
                         double* p_upper, double* p_lower);

/* 1 when `scan` gives the worked scan, else 0. */
static int worked_scan_holds(scan_export* scan) {
    const int32_t ranks[] = {3, 4, 1, 6, 2, 5};
    const double positions[] = {0, 10, 10, 25, 40, 59};
    const double range[] = {0, 60};
    const int32_t nfeat = 6, nwin = 6;
    const double width = 10;
    double upper[6], lower[6];
    scan(ranks, positions, range, &nfeat, &width, &nwin, upper, lower);
    return fabs(upper[1] - 13.0 / 15) <= 1e-12 && fabs(lower[1] - 4.0 / 15) <= 1e-12 &&
           upper[3] == 2.0 && lower[3] == 2.0;
}

#endif
