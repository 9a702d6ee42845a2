/*
 * Draws 64-bit seeds from getrandom, falling back to two 32-bit std::random_device draws when
 * getrandom fails or comes short, and picks name characters with a per-thread generator seeded
 * once from such a seed.
 */
#include "util/random.hpp"

#include <sys/random.h>

#include <random>

namespace vyk {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::mt19937_64& name_generator() {
    thread_local std::mt19937_64 generator(random_seed());
    return generator;
}

}  // namespace

uint64_t random_seed() {
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) == sizeof seed) return seed;
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
}

std::string random_name(size_t length) {
    // sizeof counts the closing NUL, so 63 minus 2 gives indices 0 to 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string name;
    name.reserve(length);
    for (size_t i = 0; i < length; ++i) name += kAlphabet[pick(name_generator())];
    return name;
}

void reseed_random_names() { name_generator().seed(random_seed()); }

}  // namespace vyk
