// What a fuzz target does when an invariant fails: say which, and stop the
// run so that libFuzzer keeps the input.
#ifndef FOLVANE_TESTS_FUZZ_CHECK_H
#define FOLVANE_TESTS_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

#define FUZZ_CHECK(condition, detail)                                                       \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            fprintf(stderr, "%s:%d: invariant failed: %s\n%s\n", __FILE__, __LINE__,         \
                    #condition, std::string(detail).c_str());                               \
            abort();                                                                        \
        }                                                                                   \
    } while (0)

#endif
