// The OpenSSL provider "vorn", loaded from the build tree: every algorithm of
// libvorn's table through EVP (one shot, streamed with random splits, copied
// mid-stream) against the slow model of the hash mode on the portable
// libraries and the reference digests; HMAC through OpenSSL's own EVP_MAC
// against HMAC built from its definition on the model and against libvorn's
// vorn_hmac; wrong calls through EVP and straight through the dispatch
// table; a provider without its libraries; and the openssl command, an
// OpenSSL configuration file and an application that knows nothing of Vorn.
#include <gtest/gtest.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library_test.h"
#include "model.h"
#include "support.h"
#include "vorn/vorn.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Takes every error off this thread's queue, as text.
std::string errors() {
  std::string text;
  const char *data = nullptr;
  int flags = 0;
  unsigned long e;
  while ((e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += buf;
    if ((flags & ERR_TXT_STRING) != 0 && data != nullptr) text += std::string(":") + data;
    text += "\n";
  }
  return text;
}

// The providers vorn (from the build tree) and default, in the default
// library context, loaded once and unloaded at exit before OpenSSL cleans up.
OSSL_PROVIDER *vornProvider() {
  static const struct Loaded {
    OSSL_PROVIDER *vorn, *deflt;
    ~Loaded() {
      if (vorn != nullptr) OSSL_PROVIDER_unload(vorn);
      if (deflt != nullptr) OSSL_PROVIDER_unload(deflt);
    }
  } loaded = [] {
    OSSL_PROVIDER_set_default_search_path(nullptr, VORN_PROVIDER_DIR);
    return Loaded{OSSL_PROVIDER_load(nullptr, "vorn"),
                  OSSL_PROVIDER_load(nullptr, "default")};
  }();
  return loaded.deflt != nullptr ? loaded.vorn : nullptr;
}

struct MdFree {
  void operator()(EVP_MD *md) const { EVP_MD_free(md); }
};
using Md = std::unique_ptr<EVP_MD, MdFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Md fetch(const char *name) {
  EXPECT_NE(vornProvider(), nullptr) << errors();
  return Md(EVP_MD_fetch(nullptr, name, "provider=vorn"));
}

size_t digestBytes(const vorn_algorithm &a) { return a.digest_bits / 8; }

// The model of the hash mode on the portable library of the algorithm's width
// and block step: independent of libvorn's streaming and of the library
// libvorn chooses.
using model::portableDigest;

Bytes concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Ends a digest the way a careful caller does: EVP_DigestFinal_ex up to
// EVP_MAX_MD_SIZE bytes, EVP_DigestFinalXOF with the digest length beyond.
Bytes finish(EVP_MD_CTX *ctx, size_t size) {
  Bytes out(size);
  if (size <= EVP_MAX_MD_SIZE) {
    unsigned len = 0;
    EXPECT_EQ(EVP_DigestFinal_ex(ctx, out.data(), &len), 1) << errors();
    EXPECT_EQ(len, size);
  } else {
    EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), size), 1) << errors();
  }
  return out;
}

class ProviderDigest : public ::testing::TestWithParam<const vorn_algorithm *> {
 protected:
  void SetUp() override {
    ASSERT_NE(vornProvider(), nullptr) << errors();
    md_ = fetch(a().name);
    ASSERT_NE(md_, nullptr) << errors();
  }
  const vorn_algorithm &a() const { return *GetParam(); }
  size_t size() const { return digestBytes(a()); }
  size_t rate() const { return a().block_size; }
  MdCtx start() {
    MdCtx ctx(EVP_MD_CTX_new());
    EXPECT_EQ(EVP_DigestInit_ex(ctx.get(), md_.get(), nullptr), 1) << errors();
    return ctx;
  }
  Bytes streamed(const Bytes &message) {
    MdCtx ctx = start();
    EXPECT_EQ(EVP_DigestUpdate(ctx.get(), message.data(), message.size()), 1);
    return finish(ctx.get(), size());
  }

  Md md_;
  std::mt19937_64 rng_{0x766f726e};
};

TEST_P(ProviderDigest, ParametersAreLibvornsTable) {
  EXPECT_EQ(static_cast<size_t>(EVP_MD_get_size(md_.get())), size());
  EXPECT_EQ(static_cast<size_t>(EVP_MD_get_block_size(md_.get())), rate());
  EXPECT_TRUE(EVP_MD_is_a(md_.get(), a().name));
  EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(md_.get())), "vorn");
  EXPECT_EQ(EVP_MD_get_flags(md_.get()) & EVP_MD_FLAG_XOF, 0u);
  // OpenSSL's names are case-insensitive, as libvorn's table is.
  std::string lower = a().name;
  for (char &c : lower) c = static_cast<char>(tolower(c));
  EXPECT_NE(fetch(lower.c_str()), nullptr) << errors();
}

// The message lengths that matter to the mode: empty, around one block and
// several blocks with a remainder.
std::vector<size_t> lengthsAround(size_t rate) {
  return {0, 1, rate - 1, rate, rate + 1, 3 * rate + 5, 1000};
}

TEST_P(ProviderDigest, OneShotMatchesModel) {
  for (size_t length : lengthsAround(rate())) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes message = randomBytes(rng_, length);
    const Bytes expected = portableDigest(a(), message);
    EXPECT_EQ(streamed(message), expected);
    if (size() > EVP_MAX_MD_SIZE) continue;  // see ProviderLongDigest
    Bytes out(size());
    unsigned len = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &len,
                         md_.get(), nullptr), 1) << errors();
    EXPECT_EQ(out, expected);
    size_t qlen = 0;
    Bytes q(size());
    EXPECT_EQ(EVP_Q_digest(nullptr, a().name, "provider=vorn", message.data(),
                           message.size(), q.data(), &qlen), 1) << errors();
    EXPECT_EQ(q, expected);
  }
}

TEST_P(ProviderDigest, RandomSplitsMatchModel) {
  for (int round = 0; round < 6; ++round) {
    const Bytes message = randomBytes(rng_, rng_() % (6 * rate() + 13));
    MdCtx ctx = start();
    size_t at = 0;
    std::string splits;
    while (at < message.size()) {
      const size_t take = std::min<size_t>(rng_() % (rate() + 4), message.size() - at);
      splits += std::to_string(take) + " ";
      ASSERT_EQ(EVP_DigestUpdate(ctx.get(), message.data() + at, take), 1);
      at += take;
    }
    EXPECT_EQ(finish(ctx.get(), size()), portableDigest(a(), message))
        << message.size() << " bytes in pieces of " << splits;
  }
}

TEST_P(ProviderDigest, CopyMidStreamForks) {
  const Bytes tailA = randomBytes(rng_, rate() + 7), tailB = randomBytes(rng_, 3);
  for (size_t prefixLength : {size_t{0}, size_t{1}, rate() - 1, rate(), 3 * rate() + 2}) {
    SCOPED_TRACE("prefix " + std::to_string(prefixLength));
    const Bytes prefix = randomBytes(rng_, prefixLength);
    MdCtx ctx = start();
    ASSERT_EQ(EVP_DigestUpdate(ctx.get(), prefix.data(), prefix.size()), 1);
    MdCtx copy(EVP_MD_CTX_new()), copy2(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_MD_CTX_copy_ex(copy.get(), ctx.get()), 1) << errors();
    ASSERT_EQ(EVP_MD_CTX_copy(copy2.get(), ctx.get()), 1) << errors();
    EVP_DigestUpdate(ctx.get(), tailA.data(), tailA.size());
    EVP_DigestUpdate(copy.get(), tailB.data(), tailB.size());
    // The copy goes on alone after the original has finished.
    EXPECT_EQ(finish(ctx.get(), size()), portableDigest(a(), concat(prefix, tailA)));
    EXPECT_EQ(finish(copy.get(), size()), portableDigest(a(), concat(prefix, tailB)));
    EXPECT_EQ(finish(copy2.get(), size()), portableDigest(a(), prefix));
  }
}

// Out-of-order calls through EVP fail with an error and leave the context
// usable after a new init.
TEST_P(ProviderDigest, WrongCallsThroughEvpAreErrors) {
  unsigned char out[EVP_MAX_MD_SIZE];
  Bytes big(size());
  auto finalFails = [&](EVP_MD_CTX *ctx) {
    return size() <= EVP_MAX_MD_SIZE ? EVP_DigestFinal_ex(ctx, out, nullptr) != 1
                                     : EVP_DigestFinalXOF(ctx, big.data(), size()) != 1;
  };
  MdCtx ctx = start();
  finish(ctx.get(), size());
  EXPECT_TRUE(finalFails(ctx.get()));
  EXPECT_NE(errors().find("already finished"), std::string::npos);
  EXPECT_NE(EVP_DigestUpdate(ctx.get(), "x", 1), 1);
  EXPECT_NE(errors().find("already finished"), std::string::npos);
  ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), nullptr, nullptr), 1) << errors();
  EXPECT_EQ(finish(ctx.get(), size()), portableDigest(a(), {}));

  // A context that was never initialised (EVP_MD_CTX_new zeroes it) fails,
  // and so does its copy.
  MdCtx fresh(EVP_MD_CTX_new()), copy(EVP_MD_CTX_new());
  EXPECT_NE(EVP_DigestUpdate(fresh.get(), "x", 1), 1);
  EXPECT_TRUE(finalFails(fresh.get()));
  EVP_MD_CTX_copy_ex(copy.get(), fresh.get());
  EXPECT_NE(EVP_DigestUpdate(copy.get(), "x", 1), 1);
  EXPECT_TRUE(finalFails(copy.get()));
  ERR_clear_error();
}

TEST_P(ProviderDigest, FinalXofTakesTheDigestLengthOnly) {
  const Bytes message = randomBytes(rng_, 2 * rate() + 3);
  for (size_t wrong : {size() - 1, size() + 1, size_t{0}}) {
    MdCtx ctx = start();
    EVP_DigestUpdate(ctx.get(), message.data(), message.size());
    Bytes out(size() + 1);
    EXPECT_NE(EVP_DigestFinalXOF(ctx.get(), out.data(), wrong), 1) << wrong;
    EXPECT_NE(errors().find("fixed length"), std::string::npos);
  }
  MdCtx ctx = start();
  EVP_DigestUpdate(ctx.get(), message.data(), message.size());
  Bytes out(size());
  ASSERT_EQ(EVP_DigestFinalXOF(ctx.get(), out.data(), size()), 1) << errors();
  EXPECT_EQ(out, portableDigest(a(), message));
}

// OpenSSL 3.0 promises callers of EVP_DigestFinal_ex and EVP_Digest at most
// EVP_MAX_MD_SIZE bytes; a longer digest is refused there, and nothing is
// written past that many bytes.
class ProviderLongDigest : public ProviderDigest {};

TEST_P(ProviderLongDigest, OnlyThroughFinalXof) {
  Guarded out(EVP_MAX_MD_SIZE, 0);
  MdCtx ctx = start();
  EVP_DigestUpdate(ctx.get(), "abc", 3);
  unsigned len = 12345;
  EXPECT_NE(EVP_DigestFinal_ex(ctx.get(), out.data(), &len), 1);
  EXPECT_TRUE(out.canariesIntact());
  EXPECT_NE(errors().find("EVP_MAX_MD_SIZE"), std::string::npos);
  EXPECT_NE(EVP_Digest("abc", 3, out.data(), &len, md_.get(), nullptr), 1);
  EXPECT_TRUE(out.canariesIntact());
  EXPECT_NE(errors().find("EVP_DigestFinalXOF"), std::string::npos);
  // The refusal leaves the message intact for EVP_DigestFinalXOF.
  Bytes digest(size());
  ASSERT_EQ(EVP_DigestFinalXOF(ctx.get(), digest.data(), size()), 1) << errors();
  EXPECT_EQ(digest, portableDigest(a(), {'a', 'b', 'c'}));
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX *c) const { EVP_MAC_CTX_free(c); }
};

// HMAC through OpenSSL's own EVP_MAC over the provider equals HMAC from its
// definition on the model and libvorn's vorn_hmac, for keys around the rate
// (the empty key too: OpenSSL takes a null key as "keep the last one", so it
// gets a pointer to no bytes).
TEST_P(ProviderDigest, HmacThroughEvpMacMatchesDefinitionAndLibvorn) {
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", "provider=default");
  ASSERT_NE(mac, nullptr) << errors();
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac));
  EVP_MAC_free(mac);
  std::string name = a().name;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name.data(), 0),
      OSSL_PARAM_construct_end()};
  const vorn_backend *backend = nullptr;
  ASSERT_EQ(vorn_backend_open(a().width, a().step, nullptr, &backend), VORN_OK)
      << vorn_last_error();
  const Bytes message = randomBytes(rng_, 2 * rate() + 9);
  for (size_t keyLength : {size_t{0}, size_t{1}, size_t{20}, rate() - 1, rate(),
                           rate() + 1, 3 * rate()}) {
    SCOPED_TRACE("key of " + std::to_string(keyLength) + " bytes");
    const Bytes key = randomBytes(rng_, keyLength);
    const unsigned char noBytes = 0;
    Bytes out(size() + 16);
    size_t outLength = 0;
    const bool ok =
        EVP_MAC_init(ctx.get(), key.empty() ? &noBytes : key.data(), key.size(),
                     params) == 1 &&
        EVP_MAC_update(ctx.get(), message.data(), message.size()) == 1 &&
        EVP_MAC_final(ctx.get(), out.data(), &outLength, out.size()) == 1;
    if (size() > EVP_MAX_MD_SIZE) {
      // OpenSSL's HMAC finishes its digests into EVP_MAX_MD_SIZE bytes: the
      // provider refuses there rather than overrun them.
      EXPECT_FALSE(ok);
      EXPECT_NE(errors().find("EVP_MAX_MD_SIZE"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(ok) << errors();
    out.resize(outLength);
    EXPECT_EQ(out, model::hmac(a(), key, message));
    Bytes ours(size());
    ASSERT_EQ(vorn_hmac(backend, a().digest_bits, key.data(), key.size(),
                        message.data(), message.size(), ours.data()),
              VORN_OK)
        << vorn_last_error();
    EXPECT_EQ(ours, out);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ProviderDigest, ::testing::ValuesIn(algorithms()),
                         AlgorithmName());

std::vector<const vorn_algorithm *> longerThanEvpMax() {
  std::vector<const vorn_algorithm *> some;
  for (const vorn_algorithm *a : algorithms())
    if (digestBytes(*a) > EVP_MAX_MD_SIZE) some.push_back(a);
  return some;
}
INSTANTIATE_TEST_SUITE_P(Long, ProviderLongDigest,
                         ::testing::ValuesIn(longerThanEvpMax()), AlgorithmName());

// The reference digests of "abc", first 16 bytes, through EVP.
TEST(ProviderReference, AbcDigests) {
  const struct {
    const char *name, *prefix;
  } cases[] = {
      {"VORN1280-512", "533f2ce9544f383b7868579c0d65401f"},
      {"VORN1280-768", "103e08b2b6919868f694ee7ab4fc6715"},
      {"VORN1280-1024", "b8cdba1fa5ac7f79e4915aaacf722bb6"},
      {"VORN1280-DM12-512", "9e11ace1aa87339d4c1695908a787cf7"},
      {"VORN1536-512", "3491dd4624ff984f94f8bd04a870bd77"},
      {"VORN1536-768", "ef5046af86fbb9543ba9ee3c9ef284d0"},
      {"VORN1536-1024", "7062b107f5bfa6eeb6bc78cccb34e800"},
  };
  for (const auto &c : cases) {
    Md md = fetch(c.name);
    ASSERT_NE(md, nullptr) << c.name << errors();
    MdCtx ctx(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), md.get(), nullptr), 1);
    EVP_DigestUpdate(ctx.get(), "abc", 3);
    EXPECT_EQ(hex(finish(ctx.get(), EVP_MD_get_size(md.get()))).substr(0, 32), c.prefix)
        << c.name;
  }
  // The fetch the issue names, from the default library context.
  Md md(EVP_MD_fetch(nullptr, "VORN1536-512", "provider=vorn"));
  EXPECT_NE(md, nullptr) << errors();
}

TEST(ProviderErrors, UnknownNamesAreNotFetched) {
  ASSERT_NE(vornProvider(), nullptr) << errors();
  for (const char *name : {"VORN1280-256", "VORN1536-DM12-512", "VORN", "SHA512"}) {
    EXPECT_EQ(Md(EVP_MD_fetch(nullptr, name, "provider=vorn")), nullptr) << name;
    EXPECT_NE(errors().find("unsupported"), std::string::npos) << name;
  }
}

// The provider's dispatch table called directly, as OpenSSL would never call
// it: contexts that were never started, all-zero contexts, null pointers and
// short outputs are errors, not crashes.
class ProviderDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    OSSL_PROVIDER *p = vornProvider();
    ASSERT_NE(p, nullptr) << errors();
    provctx_ = OSSL_PROVIDER_get0_provider_ctx(p);
    int noCache = 0;
    for (const OSSL_ALGORITHM *alg =
             OSSL_PROVIDER_query_operation(p, OSSL_OP_DIGEST, &noCache);
         alg != nullptr && alg->algorithm_names != nullptr; ++alg) {
      if (strcmp(alg->algorithm_names, "VORN1280-512") != 0) continue;
      for (const OSSL_DISPATCH *f = alg->implementation; f->function_id != 0; ++f) {
        switch (f->function_id) {
          case OSSL_FUNC_DIGEST_NEWCTX: newctx = OSSL_FUNC_digest_newctx(f); break;
          case OSSL_FUNC_DIGEST_FREECTX: freectx = OSSL_FUNC_digest_freectx(f); break;
          case OSSL_FUNC_DIGEST_DUPCTX: dupctx = OSSL_FUNC_digest_dupctx(f); break;
          case OSSL_FUNC_DIGEST_INIT: init = OSSL_FUNC_digest_init(f); break;
          case OSSL_FUNC_DIGEST_UPDATE: update = OSSL_FUNC_digest_update(f); break;
          case OSSL_FUNC_DIGEST_FINAL: final = OSSL_FUNC_digest_final(f); break;
          case OSSL_FUNC_DIGEST_DIGEST: digest = OSSL_FUNC_digest_digest(f); break;
          case OSSL_FUNC_DIGEST_SET_CTX_PARAMS:
            setCtxParams = OSSL_FUNC_digest_set_ctx_params(f);
            break;
        }
      }
    }
    ASSERT_TRUE(newctx && freectx && dupctx && init && update && final && digest &&
                setCtxParams);
    ERR_clear_error();
  }
  // The call failed and said why.
  void expectError(int result, const char *text) {
    EXPECT_EQ(result, 0);
    EXPECT_NE(errors().find(text), std::string::npos) << "expected: " << text;
  }

  void *provctx_ = nullptr;
  OSSL_FUNC_digest_newctx_fn *newctx = nullptr;
  OSSL_FUNC_digest_freectx_fn *freectx = nullptr;
  OSSL_FUNC_digest_dupctx_fn *dupctx = nullptr;
  OSSL_FUNC_digest_init_fn *init = nullptr;
  OSSL_FUNC_digest_update_fn *update = nullptr;
  OSSL_FUNC_digest_final_fn *final = nullptr;
  OSSL_FUNC_digest_digest_fn *digest = nullptr;
  OSSL_FUNC_digest_set_ctx_params_fn *setCtxParams = nullptr;
  const vorn_algorithm &a = *vorn_algorithm_find("VORN1280-512");
};

TEST_F(ProviderDispatch, UnstartedAndAllZeroContextsAreErrors) {
  void *ctx = newctx(provctx_);
  ASSERT_NE(ctx, nullptr);
  unsigned char out[64];
  size_t outl = 0;
  expectError(update(ctx, reinterpret_cast<const unsigned char *>("abc"), 3),
              "not initialised");
  expectError(final(ctx, out, &outl, sizeof out), "not initialised");
  void *dup = dupctx(ctx);  // a copy of an unstarted context is unstarted
  ASSERT_NE(dup, nullptr);
  expectError(final(dup, out, &outl, sizeof out), "not initialised");
  freectx(dup);
  freectx(ctx);
  freectx(nullptr);

  alignas(64) unsigned char zeros[4096] = {};
  for (void *bad : {static_cast<void *>(nullptr), static_cast<void *>(zeros)}) {
    expectError(init(bad, nullptr), "no Vorn digest context");
    expectError(update(bad, out, 1), "no Vorn digest context");
    expectError(final(bad, out, &outl, sizeof out), "no Vorn digest context");
    EXPECT_EQ(dupctx(bad), nullptr);
    EXPECT_FALSE(errors().empty());
  }
}

TEST_F(ProviderDispatch, ShortOutputsAndBadArgumentsAreErrors) {
  void *ctx = newctx(provctx_);
  ASSERT_EQ(init(ctx, nullptr), 1) << errors();
  ASSERT_EQ(update(ctx, reinterpret_cast<const unsigned char *>("abc"), 3), 1);
  unsigned char out[65];
  size_t outl = 0;
  expectError(final(ctx, out, &outl, 63), "the output holds 63");
  expectError(final(ctx, nullptr, &outl, 64), "null output");
  size_t wrong = 32;
  const OSSL_PARAM xoflen[] = {
      OSSL_PARAM_construct_size_t(OSSL_DIGEST_PARAM_XOFLEN, &wrong),
      OSSL_PARAM_construct_end()};
  expectError(setCtxParams(ctx, xoflen), "fixed length of 64 bytes");
  // The failed calls consumed nothing.
  ASSERT_EQ(final(ctx, out, &outl, sizeof out), 1) << errors();
  EXPECT_EQ(outl, 64u);
  EXPECT_EQ(Bytes(out, out + 64), portableDigest(a, {'a', 'b', 'c'}));
  freectx(ctx);

  // The one-shot entry, which EVP does not call: the caller passes the true
  // size of its output.
  Guarded shortOut(63, 0);
  expectError(digest(provctx_, out, 3, shortOut.data(), &outl, 63), "the output holds 63");
  EXPECT_TRUE(shortOut.canariesIntact());
  expectError(digest(provctx_, nullptr, 3, out, &outl, 64), "null provider, input or output");
  expectError(digest(nullptr, out, 3, out, &outl, 64), "null provider");
  ASSERT_EQ(digest(provctx_, reinterpret_cast<const unsigned char *>("abc"), 3, out,
                   &outl, sizeof out), 1) << errors();
  EXPECT_EQ(Bytes(out, out + 64), portableDigest(a, {'a', 'b', 'c'}));
}

// ---- Other processes ------------------------------------------------------

struct Outcome {
  int status = -1;  // exit status, -1 when the program did not exit
  std::string output;  // standard output and standard error
};

// Runs a shell command line, stdin from `input`.
Outcome run(const std::string &command, const fs::path &input = "/dev/null") {
  Outcome r;
  FILE *pipe = popen((command + " <'" + input.string() + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

std::string quoted(const fs::path &p) { return "'" + p.string() + "'"; }

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/vorn-provider-test-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path operator/(const std::string &name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

fs::path writeFile(const fs::path &p, const Bytes &data) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char *>(data.data()),
             static_cast<std::streamsize>(data.size()));
  return p;
}

// The provider and libvorn copied to a fresh prefix, first without any hash
// library, then with one.
TEST(ProviderLoading, MissingLibrariesAreReportedWithLibvornsText) {
  Scratch scratch;
  const fs::path lib = scratch / "lib", modules = lib / "ossl-modules";
  fs::create_directories(modules);
  fs::copy_file(VORN_PROVIDER_MODULE, modules / "vorn.so");
  fs::copy_file(VORN_LIBVORN_PATH, lib / ("libvorn.so." VORN_SOVERSION));
  std::mt19937_64 rng(7);
  const Bytes message = randomBytes(rng, 200);
  const fs::path input = writeFile(scratch / "input", message);
  const std::string app = quoted(VORN_EVP_APP) + " --provider-dir " + quoted(modules) + " ";

  // No hash library at all: the provider loads, offers its names, and each
  // digest fails when it starts, naming what libvorn looked for and where.
  for (const char *name : {"VORN1280-512", "VORN1280-DM12-512", "VORN1536-1024"}) {
    const Outcome r = run(app + name, input);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Vorn library unavailable"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("is not installed (no " + lib.string() + "/lib"),
              std::string::npos) << r.output;
  }

  // With the portable 1280-bit library alone, its algorithms work and the
  // others still fail.
  const LibraryInfo &plain = libraryInfo("vorn1280_plain");
  fs::copy_file(plain.path, lib / ("libvorn1280_plain.so." VORN_SOVERSION));
  const Outcome ok = run(app + "VORN1280-512", input);
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_EQ(ok.output, hex(portableDigest(*vorn_algorithm_find("VORN1280-512"), message)) + "\n");
  const Outcome missing = run(app + "VORN1536-512", input);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("vorn1536_plain is not installed"), std::string::npos)
      << missing.output;
}

// The openssl command with the provider. A sanitizer build's module needs the
// sanitizer runtime, which the openssl program lacks.
class OpensslCommand : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef VORN_SANITIZED
    GTEST_SKIP() << "the sanitized module cannot load into the openssl program";
#endif
    if (std::string(VORN_OPENSSL_PROGRAM).empty())
      GTEST_SKIP() << "no openssl program";
  }
  std::string openssl(const std::string &args) const {
    return quoted(VORN_OPENSSL_PROGRAM) + " " + args;
  }
  const std::string withProvider = std::string(" -provider-path ") +
                                   quoted(VORN_PROVIDER_DIR) + " -provider vorn";
  Scratch scratch_;
};

TEST_F(OpensslCommand, ListsEveryDigest) {
  const Outcome r = run(openssl("list -digest-algorithms" + withProvider));
  ASSERT_EQ(r.status, 0) << r.output;
  for (const vorn_algorithm *a : algorithms())
    EXPECT_NE(r.output.find(std::string(a->name) + " @ vorn\n"), std::string::npos)
        << a->name << " not in\n" << r.output;
}

// openssl dgst fetches provider digests by name. It finishes with
// EVP_DigestFinal_ex, so digests beyond EVP_MAX_MD_SIZE are refused there.
TEST_F(OpensslCommand, DgstHashesWithEveryDigestThatFits) {
  std::mt19937_64 rng(3);
  const Bytes message = randomBytes(rng, 777);
  const fs::path file = writeFile(scratch_ / "file", message);
  for (const vorn_algorithm *a : algorithms()) {
    const Outcome r = run(openssl(std::string("dgst -") + a->name + " -r" + withProvider +
                              " " + quoted(file)));
    if (digestBytes(*a) > EVP_MAX_MD_SIZE) {
      EXPECT_NE(r.status, 0) << a->name;
      EXPECT_NE(r.output.find("EVP_MAX_MD_SIZE"), std::string::npos) << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, hex(portableDigest(*a, message)) + " *" + file.string() + "\n");
  }
}

// An OpenSSL configuration file that activates the provider: the openssl
// command and an application that knows nothing of Vorn find its digests,
// and the default provider's stay available.
TEST(ProviderConfiguration, UnchangedApplicationsFindTheDigests) {
  Scratch scratch;
  const fs::path conf = scratch / "openssl.cnf";
  std::ofstream(conf) << "openssl_conf = openssl_init\n"
                         "[openssl_init]\nproviders = providers\n"
                         "[providers]\ndefault = default_provider\nvorn = vorn_provider\n"
                         "[default_provider]\nactivate = 1\n"
                         "[vorn_provider]\nmodule = " VORN_PROVIDER_MODULE "\nactivate = 1\n";
  std::mt19937_64 rng(5);
  const Bytes message = randomBytes(rng, 300);
  const fs::path input = writeFile(scratch / "input", message);
  const std::string env = "OPENSSL_CONF=" + quoted(conf) + " ";

  const Outcome app = run(env + quoted(VORN_EVP_APP) + " VORN1280-DM12-512", input);
  EXPECT_EQ(app.status, 0) << app.output;
  EXPECT_EQ(app.output, hex(portableDigest(*vorn_algorithm_find("VORN1280-DM12-512"), message)) + "\n");
  const Outcome sha = run(env + quoted(VORN_EVP_APP) + " SHA256", writeFile(scratch / "abc", {'a', 'b', 'c'}));
  EXPECT_EQ(sha.output, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
  const Outcome without = run(quoted(VORN_EVP_APP) + " VORN1280-512", input);
  EXPECT_EQ(without.status, 1) << "found without the configuration: " << without.output;

#ifndef VORN_SANITIZED
  if (!std::string(VORN_OPENSSL_PROGRAM).empty()) {
    const Outcome dgst = run(env + quoted(VORN_OPENSSL_PROGRAM) + " dgst -VORN1536-512 -r", input);
    EXPECT_EQ(dgst.status, 0) << dgst.output;
    EXPECT_EQ(dgst.output, hex(portableDigest(*vorn_algorithm_find("VORN1536-512"), message)) + " *stdin\n");
  }
#endif
}

}  // namespace
}  // namespace vorn::test
