// Random day pages of tasks with labels, for tests that compare a fast
// read with a full one.
#pragma once

#include <random>
#include <string>

namespace testing_support {

// A page of random task lines (nested, done or open, with labels in marks,
// code, links and entities) and other blocks; a `plain` one leaves out the
// characters that make the whole page be read in full, so that reading its
// lines is what gets checked.
std::string random_task_page(std::mt19937& rng, bool plain);

}  // namespace testing_support
