#pragma once
// Resolves to src/engine/sql/session.hpp, of the layer above the engine.
#include "sql/session.hpp"
