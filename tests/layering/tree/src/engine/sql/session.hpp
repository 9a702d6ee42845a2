#pragma once
#include "../engine.hpp"
#include "engine/engine.hpp"
