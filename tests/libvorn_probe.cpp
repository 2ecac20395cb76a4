// Reports what a fresh process gets from libvorn: the processor features, the
// status of every backend opened by name, and the automatic choice of every
// algorithm with the digest it gives, one shot and streamed. The libvorn
// tests run it with different VORN_CPU values, which libvorn reads once.
//
//   cpu STATUS DETECTED USABLE
//   open NAME STATUS ERROR...
//   auto ALGORITHM STATUS NAME ONESHOT STREAMED ERROR...
// (a '-' stands for what does not apply)
#include <stdio.h>
#include <string.h>

#include <string>

#include "vorn/vorn.h"

namespace {

std::string hex(const unsigned char *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

}  // namespace

int main() {
  unsigned detected = 0, usable = 0;
  const int cpu = vorn_cpu_features(&detected, &usable);
  printf("cpu %d %u %u\n", cpu, detected, usable);

  for (size_t i = 0; i < vorn_backend_count(); ++i) {
    vorn_backend_info info;
    if (vorn_backend_describe(i, &info) != VORN_OK) return 1;
    const vorn_backend *b = nullptr;
    const int status = vorn_backend_open(info.width, info.step, info.name, &b);
    printf("open %s %d %s\n", info.name, status,
           status == VORN_OK ? "-" : vorn_last_error());
  }

  // The filler message: byte i is (37 i + 1) mod 256.
  unsigned char message[300];
  for (unsigned i = 0; i < sizeof message; ++i)
    message[i] = static_cast<unsigned char>(37 * i + 1);
  for (size_t i = 0; i < vorn_algorithm_count(); ++i) {
    const vorn_algorithm &a = *vorn_algorithm_at(i);
    const vorn_backend *b = nullptr;
    const int status = vorn_backend_open(a.width, a.step, nullptr, &b);
    if (status != VORN_OK) {
      printf("auto %s %d - - - %s\n", a.name, status, vorn_last_error());
      continue;
    }
    unsigned char oneShot[128], streamed[128];
    const size_t size = static_cast<size_t>(a.digest_bits) / 8;
    vorn_ctx ctx;
    int s = vorn_hash(b, a.digest_bits, message, 8 * sizeof message, oneShot);
    s |= vorn_init(&ctx, b, a.digest_bits);
    for (size_t pos = 0; pos < sizeof message; pos += 7)
      s |= vorn_update(&ctx, message + pos,
                       sizeof message - pos < 7 ? sizeof message - pos : 7);
    s |= vorn_final(&ctx, streamed);
    if (s != VORN_OK) return 1;
    printf("auto %s %d %s %s %s -\n", a.name, status, vorn_backend_name(b),
           hex(oneShot, size).c_str(), hex(streamed, size).c_str());
  }
  return 0;
}
