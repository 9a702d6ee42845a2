/*
 * High-layer header that builds its value on the low layer.
 */
#pragma once

#include "low/low.hpp"

inline int high_value() { return low_value() + 1; }
