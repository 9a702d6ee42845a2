// A low-layer file reaching the high layer's header through a macro-named include.
#define VYK_HIGHER_HEADER "high/high.hpp"
#include VYK_HIGHER_HEADER

int reach_higher() { return high_value(); }
