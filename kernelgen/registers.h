// Values in vector registers, shared by vorn_gen's instruction layers: each
// value knows its register, the cycle it is ready at in the layer's timing
// model and the number of uses left; its register is free after the last,
// and a result may take over the register of an input at its last use. The
// generator refuses to emit when registers run out.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "kernelgen/emitter.h"

namespace vorn::gen {

struct Value {
  int reg = -1;
  double ready = 0;
  int uses = 0;
};
using V = int;  // index of a Value

class Registers {
 public:
  void retain(V v, int more) { values_[v].uses += more; }
  // The most registers live at once so far.
  int peak() const { return peak_; }

 protected:
  // `count` registers, numbered from 0; `who` names the kernels in errors.
  Registers(int count, const char *who) : count_(count), who_(who) { freeAllBut({}); }

  V make(int reg, double ready, int uses) {
    values_.push_back({reg, ready, uses});
    return static_cast<V>(values_.size() - 1);
  }
  int takeRegister() {
    if (free_.empty())
      fail(who_ + ": more than " + std::to_string(count_) + " vector registers live");
    const int n = free_.back();
    free_.pop_back();
    notePeak();
    return n;
  }
  // The register of an operation's result: that of an input at its last
  // use, or a free one. Every input is used once.
  int resultRegister(std::initializer_list<V> inputs) {
    int n = -1;
    for (V v : inputs) {
      if (n < 0 && values_[v].uses == 1) {
        n = values_[v].reg;
        values_[v].uses = 0;
      } else {
        use(v);
      }
    }
    return n >= 0 ? n : takeRegister();
  }
  void use(V v) {
    Value &x = values_[v];
    if (x.uses <= 0) fail(who_ + ": a value used after its last use");
    if (--x.uses == 0) free_.push_back(x.reg);
  }
  void notePeak() { peak_ = std::max(peak_, count_ - static_cast<int>(free_.size())); }
  // Every register free but those in `live`, taken from the highest number
  // down.
  void freeAllBut(const std::set<int> &live) {
    free_.clear();
    for (int n = count_ - 1; n >= 0; --n)
      if (!live.count(n)) free_.push_back(n);
  }

  std::vector<Value> values_;
  std::vector<int> free_;

 private:
  int count_;
  std::string who_;
  int peak_ = 0;
};

}  // namespace vorn::gen
