// Every library against the interop test vectors in tests/vectors.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "library_test.h"
#include "support.h"

namespace vorn::test {
namespace {

// Hashes leading parts of one fixed message with each library and compares the digests with those
// in a JSON file, using the entries that match the library's width and block step.
class InteropVectors : public LibraryTest {};

TEST_P(InteropVectors, EveryVectorOfTheLibrarysHash) {
  std::ifstream in(VORN_VECTORS_FILE);
  ASSERT_TRUE(in) << "cannot open " << VORN_VECTORS_FILE;
  const auto doc = nlohmann::json::parse(in);
  const Library &lib = Library::open(GetParam());
  const std::string step = GetParam().step == Step::DM12 ? "DM12" : "EDMC";
  std::vector<unsigned char> message(1024);
  for (size_t i = 0; i < message.size(); ++i)
    message[i] = static_cast<unsigned char>(i % 251);

  int checked = 0;
  for (const auto &h : doc.at("hashes")) {
    if (h.at("width") != GetParam().width || h.at("block_step") != step) continue;
    const int d = h.at("digest_bits");
    for (const auto &v : h.at("vectors")) {
      // May be at most 8192, the bits in the 1024-byte message.
      const uint64_t bits = v.at("message_bits");
      std::vector<unsigned char> digest(d / 8);
      ASSERT_EQ(lib.cryptHash(d, message.data(), bits, digest.data()), 0);
      ASSERT_EQ(hex(digest), v.at("digest").get<std::string>())
          << h.at("name") << " with " << bits << " bits";
      ++checked;
    }
  }
  // Without this, a filter that matched no entry would let the test pass with nothing compared.
  EXPECT_GT(checked, 100);
}

VORN_INSTANTIATE_FOR_ALL(InteropVectors);

}  // namespace
}  // namespace vorn::test
