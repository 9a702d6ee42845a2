#pragma once
#include <vector>
#include "low_detail.hpp"
