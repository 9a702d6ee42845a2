#pragma once
// Every spelling of a lower layer's header is accepted; "sql/query.hpp"
// resolves to src/sql/ because src/engine/sql/ has no query.hpp.
#include <string>
#include <low/low.hpp>
#include "../low/low.hpp"
#include "low/low.hpp"
#include "sql/query.hpp"
#include "vyk.h"
