#include "self_test.h"

#include <cstdio>
#include <cstring>

namespace vorn::lib {

namespace {

// Whole digests from the interop vectors (tests/vectors/vorn-vectors.json),
// whose message of L bits is the bytes i mod 251. Per algorithm: a 1024-bit
// digest (several squeeze reads with the 12-round permutation between them)
// and a 512-bit one, each of three whole blocks and one byte more (the block
// step, and the fused kernels where a library has them).
struct KnownAnswer {
  unsigned width;
  bool dm12;
  int digestBits;
  unsigned messageBytes;
  const char *digest;  // hex
};

constexpr KnownAnswer kKnownAnswers[] = {
    {1280, false, 1024, 73,
     "06f0cd63b2dd9562bca8a780ab46019e1cff14426e4dd06f2cb80e83bb0e0687"
     "2db4708ce4724f401bff9911754341604770d25cfda100f163cf34bec0ef70e8"
     "6b50096ae83450eb673ab2e702162360d44789f1644fac11da579e4bd1b74775"
     "b215db96311ca781e0d331114152380fcbc68b40a431e54049487bd2e92b3ed2"},
    {1280, false, 512, 265,
     "a2e25c99bb041f343fe5c71d3eaa659d9dc5cba8907bc38907fbfad4ffb4e4a3"
     "42c1f1149b05fcd404b6746f2ba817594d1039d3ac9ea8a5059c9ca87b605e80"},
    {1280, true, 1024, 73,
     "0b3f7578f31e486273f793ebda0fc18808a18328fc1ddaa5e0dba0bfa8f5ef47"
     "f9a1dfc80d733538179184d6308164d03087918a76f49ebcadaa0b009c6d9ac8"
     "c9a93b9f7af02fef647fc49b639c453a761c2259e69d8289688317374cb5501a"
     "69e8c038a739e8930441d197a3e59402c9309d542cc99273ac23439ed6641861"},
    {1280, true, 512, 265,
     "9ecd3f324b5077b30938114c01b4b5939d2647f42c966dc664aa50205e6f04d1"
     "b3c87d9ea60e61cc8870615290085be52244b0a25fb852221fdbccf67aad12e5"},
    {1536, false, 1024, 169,
     "2f7eaff45f964ec9e52d94796fcbe525d29ed9f55453304e8d178c2c5bef07e2"
     "9f61359274fbd83344193a5ad2c3539562e397265a87d1df0964b91e704f1370"
     "67a186442d604d501267d0de159b04c04830cd121f307c13bd0fd904f712a9e0"
     "5db27ca7c532fadd2aa5723de8acc22f24151f42bc55dfc9e8d04d7bdcf5dc1d"},
    {1536, false, 512, 361,
     "69680038863e9db5105f75ac37ea695dc10c9677d23994ca7bf5d8bed7ee5eb5"
     "61d1de74767657063b2f2e8f3d9c6612e314bd52b76970eac3d147f697d6bff0"},
};

constexpr unsigned kMaxMessage = 361;

bool equalsHex(const unsigned char *bytes, size_t n, const char *hex) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i)
    if (hex[2 * i] != digits[bytes[i] >> 4] ||
        hex[2 * i + 1] != digits[bytes[i] & 15])
      return false;
  return hex[2 * n] == '\0';
}

}  // namespace

bool knownAnswersHold(const Engine &engine, CryptHashFn cryptHash,
                      unsigned width, bool dm12, char *why, size_t whySize) {
  unsigned char message[kMaxMessage];
  for (unsigned i = 0; i < kMaxMessage; ++i)
    message[i] = static_cast<unsigned char>(i % 251);
  bool any = false;
  for (const KnownAnswer &k : kKnownAnswers) {
    if (k.width != width || k.dm12 != dm12) continue;
    any = true;
    const size_t digestBytes = static_cast<size_t>(k.digestBits) / 8;
    unsigned char oneShot[128], streamed[128];
    const bool hashed =
        cryptHash(k.digestBits, message, 8 * uint64_t{k.messageBytes},
                  oneShot) == 0;
    // Streamed in two pieces, so that both the buffered and the in-place
    // paths of the streaming code run.
    Stream s;
    streamInit(s, engine, k.digestBits);
    streamUpdate(s, message, 5);
    streamUpdate(s, message + 5, k.messageBytes - 5);
    streamFinal(s, 0, 0, streamed);
    const char *path =
        !hashed || !equalsHex(oneShot, digestBytes, k.digest) ? "CryptHash"
        : !equalsHex(streamed, digestBytes, k.digest)          ? "streaming"
                                                               : nullptr;
    if (path != nullptr) {
      snprintf(why, whySize,
               "its %d-bit digest of %u bytes through %s is not that of "
               "VORN%u%s",
               k.digestBits, k.messageBytes, path, width, dm12 ? "-DM12" : "");
      return false;
    }
  }
  if (!any)
    snprintf(why, whySize, "no known answers for VORN%u%s", width,
             dm12 ? "-DM12" : "");
  return any;
}

}  // namespace vorn::lib
