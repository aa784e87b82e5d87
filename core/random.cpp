/*
 * Offers rand as a random_source; copies share its one sequence.
 */
#include "core/random.h"

#include <cstdlib>

namespace {

int32_t draw_c_rand(void*) { return std::rand(); }

}  // namespace

random_source c_library_random() { return random_source{draw_c_rand, nullptr}; }
