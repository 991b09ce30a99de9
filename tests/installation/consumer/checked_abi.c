/* Links the installed QuorvelChecked and calls its C ABI: a running median, a refused window
 * reported by code and message, and the version it reports. */
#include <quorvel_checked.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    const double x[] = {4, 0, 3, 1, 2};
    double medians[3];
    quorvel_error error;
    quorvel_code code = quorvel_running_median(x, QUORVEL_FLOAT64, 5, 3, 0, NULL, medians, &error);
    if (code != QUORVEL_OK || medians[0] != 3 || medians[1] != 1 || medians[2] != 2) {
        fprintf(stderr, "quorvel_running_median differs from the worked example (code %d)\n",
                (int)code);
        return 1;
    }
    code = quorvel_running_median(x, QUORVEL_FLOAT64, 5, 0, 0, NULL, medians, &error);
    if (code != QUORVEL_INVALID_ARGUMENT || strstr(error.message, "window") == NULL) {
        fprintf(stderr, "a window of 0 was not refused by name (code %d)\n", (int)code);
        return 1;
    }
    /* The library's version is the package's that find_package matched. */
    if (argc > 1 && strcmp(quorvel_version(), argv[1]) != 0) {
        fprintf(stderr, "QuorvelChecked says version %s, expected %s\n", quorvel_version(),
                argv[1]);
        return 1;
    }
    return 0;
}
