/* Links the installed companion library and checks its linear scan on the worked example. */
#include <quorvel_closed_form.h>
#include <stdio.h>

#include "worked_scan.h"

int main(void) {
    if (!worked_scan_holds(pos_pmedian_cf)) {
        fprintf(stderr, "pos_pmedian_cf differs from the worked scan\n");
        return 1;
    }
    return 0;
}
