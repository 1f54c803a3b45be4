// The entry of folvane-compare: the back end prepares the process (a large
// stack for the scan of a live tree) and runs its front end.
#include "app/compare_front_end.h"
#include "platform/platform.h"

int main(int argc, char **argv)
{
    return platform_run(argc, argv, run_compare);
}
