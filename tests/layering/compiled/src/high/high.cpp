/*
 * Defines a function doubling the high layer's inline value.
 */
#include "high/high.hpp"

int high_twice() { return 2 * high_value(); }
