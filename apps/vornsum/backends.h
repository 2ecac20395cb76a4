// The libraries vornsum hashes with: each family's backend, opened once, and
// --list-backends.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "checksum_line.h"
#include "vorn/vorn.h"

namespace vornsum {

// The backend for each width and step, opened once.
class Backends {
 public:
  explicit Backends(std::string name) : name_(std::move(name)) {}

  // The backend, or null with `error` and `status` set.
  const vorn_backend *get(const Algorithm &a, std::string &error,
                          int &status) {
    auto key = std::make_pair(a.width, a.dm12);
    auto it = opened_.find(key);
    if (it == opened_.end()) {
      Entry e;
      e.status = vorn_backend_open(a.width,
                                   a.dm12 ? VORN_STEP_DM12 : VORN_STEP_EDMC,
                                   name_.c_str(), &e.backend);
      if (e.status != VORN_OK) e.error = vorn_last_error();
      it = opened_.emplace(key, e).first;
    }
    error = it->second.error;
    status = it->second.status;
    return it->second.backend;
  }

 private:
  struct Entry {
    const vorn_backend *backend = nullptr;
    int status = VORN_OK;
    std::string error;
  };
  std::string name_;
  std::map<std::pair<int, bool>, Entry> opened_;
};

// Lists the libraries and the automatic choices; fails when no algorithm at
// all can be hashed here.
int listBackends();

}  // namespace vornsum
