// Known answers that a library must give before libvorn uses it, so that a
// file holding another algorithm, or a broken build, under a library's name
// is refused instead of giving wrong digests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backend.h"

namespace vorn::lib {

// Runs the known answers of the algorithm of width 1280 or 1536 with the
// given block step through `cryptHash` and through streaming on `engine`.
// Returns true when every digest is right; otherwise describes the first
// wrong one in `why`.
bool knownAnswersHold(const Engine &engine, CryptHashFn cryptHash,
                      unsigned width, bool dm12, char *why, size_t whySize);

}  // namespace vorn::lib
