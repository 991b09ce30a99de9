/* Preloaded into the tool by tool_test.py: fsync fails as it does on a disk that cannot keep
 * the data (EIO), which no real file system here can be made to do on demand. */
#include <errno.h>

int fsync(int fd) {
    (void)fd;
    errno = EIO;
    return -1;
}
