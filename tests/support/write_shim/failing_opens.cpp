// The write shim's failing opens: with FBSHOT_DEV_NULL_FAIL=ERROR (ENOENT or EACCES) each
// open(2) of /dev/null fails with it, as in a root without /dev/null or with one the program
// may not open; with ERROR:N only the first N do.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "write_shim.h"

namespace write_shim {

namespace {

// The errno of a failing open of /dev/null, or 0; how many fail (0: every one), and how many
// have been tried.
int dev_null_errno = 0;
unsigned long dev_null_failures = 0;
unsigned long dev_null_opens = 0;

}  // namespace

// Reads FBSHOT_DEV_NULL_FAIL ("ENOENT", "EACCES", either with ":N") and takes it out of the
// environment; any other error fails nothing.
void read_failing_open_settings()
{
    const char* dev_null = getenv("FBSHOT_DEV_NULL_FAIL");
    if (dev_null != nullptr) {
        size_t name = strcspn(dev_null, ":");
        if (name == 6 && strncmp(dev_null, "ENOENT", 6) == 0)
            dev_null_errno = ENOENT;
        else if (name == 6 && strncmp(dev_null, "EACCES", 6) == 0)
            dev_null_errno = EACCES;
        if (dev_null[name] == ':')
            dev_null_failures = strtoul(dev_null + name + 1, nullptr, 10);
    }
    take_out("FBSHOT_DEV_NULL_FAIL");
}

bool open_fails_now(const char* path, int* error)
{
    if (dev_null_errno == 0 || strcmp(path, "/dev/null") != 0)
        return false;
    if (dev_null_failures != 0
        && __atomic_add_fetch(&dev_null_opens, 1, __ATOMIC_SEQ_CST) > dev_null_failures)
        return false;
    *error = dev_null_errno;
    return true;
}

}  // namespace write_shim
