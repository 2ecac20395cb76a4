// vornsum -c: checks lists of checksums, with the result lines, messages and
// exit status of the usual checksum tools.
#pragma once

#include "options.h"

namespace vornsum {

// Checks every list of o.files; the exit status.
int checkFiles(const Options &o);

}  // namespace vornsum
