// The program entry: the back end prepares the process and runs the front end.
#include "app/front_end.h"
#include "platform/platform.h"

int main(int argc, char **argv)
{
    return platform_run(argc, argv, run_folvane);
}
