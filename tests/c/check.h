/* The check counter of the C host tests: CHECK records a failure with its
 * place and goes on; a test ends by printing "N passed, N failed". */
#ifndef VYK_TESTS_C_CHECK_H
#define VYK_TESTS_C_CHECK_H

#include <stdio.h>

static int failures = 0;
static int checks = 0;

#define CHECK(cond)                                                        \
    do {                                                                   \
        ++checks;                                                          \
        if (!(cond)) {                                                     \
            ++failures;                                                    \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                  \
    } while (0)

/* Prints the line a test ends with and answers the test's exit status. */
static inline int finish_checks(void) {
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}

#endif
