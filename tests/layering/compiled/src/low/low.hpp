/*
 * Declares the lowest layer's value function, with no includes.
 */
#pragma once

int low_value();
