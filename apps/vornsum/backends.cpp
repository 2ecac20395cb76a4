/*
 * Prints a report of what libvorn can use on this machine and turns it into an exit status. The
 * processor features come first, because their status also decides how later failures are worded.
 * Each backend is then probed by name, and each family from families() is opened to see which
 * backend gets picked. Success needs a well-formed CPU mask and at least one family that opens.
 */
#include "backends.h"

#include <stdio.h>

#include "output.h"

namespace vornsum {

int listBackends() {
  const char *dir = vorn_library_dir();
  printf("Libraries are loaded from %s\n", dir != nullptr ? dir : "(unknown)");
  unsigned detected = 0, usable = 0;
  const int cpuStatus = vorn_cpu_features(&detected, &usable);
  std::string cpuLine = "Processor features:";
  // Feature bits are walked upward until one has no name. The usable set is consulted only if the
  // mask was read successfully.
  for (unsigned bit = 1; vorn_cpu_feature_name(bit) != nullptr; bit <<= 1)
    cpuLine += std::string(" ") + vorn_cpu_feature_name(bit) +
               (!(detected & bit)                          ? " (absent)"
                : cpuStatus == VORN_OK && !(usable & bit) ? " (hidden by VORN_CPU)"
                                                          : "");
  printf("%s\n", cpuLine.c_str());
  // A malformed mask refuses every library: say why once.
  if (cpuStatus != VORN_OK) printf("No library is used: %s\n", vorn_last_error());
  printf("\n%-22s %-15s %-12s %s\n", "BACKEND", "COMPUTES", "NEEDS", "STATUS");
  for (size_t i = 0; i < vorn_backend_count(); ++i) {
    vorn_backend_info info;
    vorn_backend_describe(i, &info);
    const int status = vorn_backend_probe(info.name);
    std::string state = "ready";
    // The error text is copied into state at once, before further libvorn calls. A bad mask gets
    // only the short text, as its details were printed above.
    if (status == VORN_ERR_MISSING) state = std::string("missing: ") + vorn_last_error();
    else if (status == VORN_ERR_CPU) state = std::string("cannot run: ") + vorn_last_error();
    else if (status == VORN_ERR_CPU_MASK) state = vorn_strerror(status);
    else if (status != VORN_OK) state = vorn_last_error();
    std::string needs;
    // With needs 5, bits 1 and 4 match, so their two names are joined by a comma; 0 prints "-".
    for (unsigned bit = 1; vorn_cpu_feature_name(bit) != nullptr; bit <<= 1)
      if (info.needs & bit) {
        if (!needs.empty()) needs += ',';
        needs += vorn_cpu_feature_name(bit);
      }
    printf("%-22s %-15s %-12s %s\n", info.name,
           familyOf(info.width, info.step == VORN_STEP_DM12).c_str(),
           needs.empty() ? "-" : needs.c_str(), state.c_str());
  }
  printf("\n%-22s %s\n", "ALGORITHM", "AUTO PICKS");
  bool any = false;
  for (const Algorithm &f : families()) {
    const vorn_backend *b = nullptr;
    // The null name leaves the choice to libvorn, where Backends::get passes the user's name.
    const int status = vorn_backend_open(
        f.width, f.dm12 ? VORN_STEP_DM12 : VORN_STEP_EDMC, nullptr, &b);
    any = any || status == VORN_OK;
    printf("%-22s %s\n", familyOf(f.width, f.dm12).c_str(),
           status == VORN_OK ? vorn_backend_name(b)
           : status == VORN_ERR_CPU_MASK
               ? "none: malformed VORN_CPU"
               : (std::string("none: ") + vorn_last_error()).c_str());
  }
  // Tested before any, so that a malformed mask is not also reported as having no runnable library
  // installed.
  if (cpuStatus != VORN_OK) return kExitFailure;  // said above
  if (!any) {
    message(std::string("no library that this processor can run is "
                        "installed in ") +
            (dir != nullptr ? dir : "libvorn's directory") +
            ", so nothing can be hashed");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace vornsum
