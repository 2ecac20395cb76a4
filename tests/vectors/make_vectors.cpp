// Writes the interop test vectors of the Vorn hashes from the portable
// libraries: for each hash (width 1280 with the EDMC step, width 1280 with the
// DM12 step, width 1536) and each digest length, the digests of the messages
// "byte i = i mod 251" at bit lengths on and around every block edge.
//
//   make_vectors OUTPUT.json
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "library_table.h"
#include "model.h"
#include "support.h"

using namespace vorn::test;

namespace {

std::set<uint64_t> lengthsFor(unsigned rateBits) {
  std::set<uint64_t> bits = {0, 1, 5, 7, 8, 9, 24};
  for (uint64_t k = 1; k <= 3; ++k)
    for (int d : {-9, -8, -5, -4, -3, -2, -1, 0, 1, 2, 8})
      bits.insert(k * rateBits + d);
  return bits;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_vectors OUTPUT.json\n");
    return 2;
  }
  struct Hash {
    const char *name, *library, *step;
  };
  const Hash hashes[] = {{"VORN1280", "vorn1280_plain", "EDMC"},
                         {"VORN1280-DM12", "vorn1280_plain_dm12", "DM12"},
                         {"VORN1536", "vorn1536_plain", "EDMC"}};

  nlohmann::ordered_json doc;
  doc["description"] =
      "Vorn hash test vectors. The message of a vector is its first "
      "message_bits bits of the bytes m[i] = i mod 251, most significant bit "
      "of each byte first; the unused low bits of a trailing partial byte hold "
      "the pattern too and must be ignored. digest is the whole digest in hex.";
  doc["hashes"] = nlohmann::ordered_json::array();
  std::vector<unsigned char> message(1024);
  for (size_t i = 0; i < message.size(); ++i)
    message[i] = static_cast<unsigned char>(i % 251);

  for (const Hash &h : hashes) {
    const Library &lib = Library::open(libraryInfo(h.library));
    for (int d : {512, 768, 1024}) {
      const unsigned rateBits = 8 * model::rateBytes(lib.info.width, d);
      nlohmann::ordered_json entry;
      entry["name"] = std::string(h.name) + "-" + std::to_string(d);
      entry["width"] = lib.info.width;
      entry["block_step"] = h.step;
      entry["digest_bits"] = d;
      entry["rate_bits"] = rateBits;
      entry["vectors"] = nlohmann::ordered_json::array();
      for (uint64_t bits : lengthsFor(rateBits)) {
        std::vector<unsigned char> digest(d / 8);
        if (lib.cryptHash(d, message.data(), bits, digest.data()) != 0) return 1;
        entry["vectors"].push_back(
            {{"message_bits", bits}, {"digest", hex(digest)}});
      }
      doc["hashes"].push_back(entry);
    }
  }
  std::ofstream out(argv[1]);
  out << doc.dump(1) << "\n";
  return out ? 0 : 1;
}
