#pragma once
#include "low/low.hpp"
#include <vector>
