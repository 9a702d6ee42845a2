/*
 * Defines the low layer's value, the base of the chain.
 */
#include "low/low.hpp"

int low_value() { return 1; }
