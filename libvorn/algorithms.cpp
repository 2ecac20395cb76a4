// libvorn's algorithm table: the nine Vorn algorithms, their names and
// rates, computed at compile time from the families and the digest lengths,
// and the calls that list and find them.
#include <stddef.h>

#include <array>
#include <utility>

#include "core/sponge.h"
#include "vorn/vorn.h"

namespace {

// Every algorithm: each family (a width with one of its block steps, the
// pairs the catalogue's libraries compute) with each digest length the mode
// accepts; the name says all three ("VORN1280-DM12-512") and the rate
// follows from the width and the digest length.
struct Family {
  int width, step;
};
constexpr Family kFamilies[] = {
    {1280, VORN_STEP_EDMC}, {1280, VORN_STEP_DM12}, {1536, VORN_STEP_EDMC}};
constexpr size_t kAlgorithmCount =
    std::size(kFamilies) * std::size(vorn::sponge::kDigestBits);

struct AlgorithmName {
  char text[24];
};
constexpr AlgorithmName nameOf(const Family &f, int digestBits) {
  AlgorithmName n{};
  size_t at = 0;
  auto put = [&](const char *s) {
    while (*s != '\0') n.text[at++] = *s++;
  };
  auto number = [&](int v) {
    char digits[8] = {};
    int k = 0;
    for (; v > 0; v /= 10) digits[k++] = static_cast<char>('0' + v % 10);
    while (k > 0) n.text[at++] = digits[--k];
  };
  put("VORN");
  number(f.width);
  if (f.step == VORN_STEP_DM12) put("-DM12");
  put("-");
  number(digestBits);
  return n;
}

template <size_t... I>
constexpr std::array<AlgorithmName, sizeof...(I)> namesOf(
    std::index_sequence<I...>) {
  constexpr size_t d = std::size(vorn::sponge::kDigestBits);
  return {{nameOf(kFamilies[I / d], vorn::sponge::kDigestBits[I % d])...}};
}
constexpr auto kAlgorithmNames =
    namesOf(std::make_index_sequence<kAlgorithmCount>());

template <size_t... I>
constexpr std::array<vorn_algorithm, sizeof...(I)> algorithmsOf(
    std::index_sequence<I...>) {
  constexpr size_t d = std::size(vorn::sponge::kDigestBits);
  return {{vorn_algorithm{
      kAlgorithmNames[I].text, kFamilies[I / d].width, kFamilies[I / d].step,
      vorn::sponge::kDigestBits[I % d],
      vorn::sponge::rateBytes(static_cast<unsigned>(kFamilies[I / d].width) / 8,
                              vorn::sponge::kDigestBits[I % d])}...}};
}
constexpr auto kAlgorithms =
    algorithmsOf(std::make_index_sequence<kAlgorithmCount>());

bool equalIgnoringAsciiCase(const char *a, const char *b) {
  auto lower = [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  };
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (lower(static_cast<unsigned char>(*a)) !=
        lower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

}  // namespace

extern "C" {

size_t vorn_algorithm_count(void) { return kAlgorithmCount; }

const vorn_algorithm *vorn_algorithm_at(size_t index) {
  return index < kAlgorithmCount ? &kAlgorithms[index] : nullptr;
}

const vorn_algorithm *vorn_algorithm_find(const char *name) {
  if (name == nullptr) return nullptr;
  for (const auto &a : kAlgorithms)
    if (equalIgnoringAsciiCase(a.name, name)) return &a;
  return nullptr;
}

}  // extern "C"
