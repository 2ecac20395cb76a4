// vorn-bench: cycles per byte and throughput of every Vorn library and digest
// length next to OpenSSL's SHA3-512, SHA-512, BLAKE2b-512 and SHA-256, in one
// run on one pinned thread.
//
//   vorn-bench [--csv FILE] [--plot FILE.png] [--cpu N] [--libdir DIR] [--quick]
//              [--only NAME,...]   (contenders whose name contains a NAME)
//
// Every cell is the median of many samples of the time-stamp counter around a
// batch of whole one-shot hash calls, after a warm-up. Libraries that this
// build does not have are listed as absent and skipped.
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <unistd.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support.h"
#include "core/sponge.h"

namespace vb = vorn::bench;

namespace {

// Collects contenders, times each at every length below, and reports the figures as tables, goal
// verdicts and optional CSV and chart files. main pins the thread, warms up and calibrates the
// clock before any hash is timed, and it settles the contender list first, because each Result
// points into that list. ticksPerCall does the sampling through Contender::hash. Times stay in raw
// ticks per call until output, where they are divided by the length, the tick rate or the ticks
// per core cycle.
constexpr size_t kLengths[] = {8, 64, 576, 1536, 4096, size_t{1} << 20};
using vorn::sponge::kDigestBits;

// Either vorn is set, or md and ctx are; hash picks the path by testing vorn. Copies share the
// OpenSSL pointers and there is no destructor, so main frees them once, from the final list.
struct Contender {
  std::string name;     // vorn1280_avx2_fused-512, SHA3-512
  std::string library;  // vorn1280_avx2_fused, OpenSSL
  int digestBits = 0;
  bool charted = false;  // on the chart: 512-bit Vorn digests and OpenSSL
  vb::CryptHashFn vorn = nullptr;
  const EVP_MD *md = nullptr;
  EVP_MD_CTX *ctx = nullptr;

  // Any failure aborts the program, since the time of a failed call would be a meaningless figure.
  // The out buffer needs digestBits / 8 bytes, which is 128 for the longest digest.
  void hash(const unsigned char *msg, size_t len, unsigned char *out) const {
    if (vorn != nullptr) {
      // The entry point takes its length in bits, so 1 MiB is passed as 8388608.
      if (vorn(digestBits, msg, uint64_t{len} * 8, out) != 0) std::abort();
      return;
    }
    // A context reused from call to call, as a program that hashes many
    // messages would keep it.
    unsigned int n = 0;
    // Each call starts the context afresh with md, so nothing carries over from the message
    // finished before.
    if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx, msg, len) != 1 ||
        EVP_DigestFinal_ex(ctx, out, &n) != 1)
      std::abort();
  }
};

// An empty csv or plot means that file is not written, an empty only keeps every contender, and a
// negative cpu means the processor the thread is already on.
struct Options {
  std::string csv, plot, libdir = vb::defaultLibraryDir();
  std::vector<std::string> only;  // contenders whose name contains one of these
  int cpu = -1;
  bool quick = false;
};

// Status 2 keeps a bad command line apart from status 1, which main returns when the CSV cannot be
// opened.
[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: vorn-bench [--csv FILE] [--plot FILE.png] [--cpu N] "
               "[--libdir DIR] [--quick] [--only NAME,...]\n");
  std::exit(2);
}

Options parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own i, captured by reference, so the value is not parsed again as an
    // option. An option that ends the command line without its value leads to usage().
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--csv") o.csv = value();
    else if (a == "--plot") o.plot = value();
    else if (a == "--libdir") o.libdir = value();
    else if (a == "--cpu") o.cpu = std::atoi(value().c_str());
    else if (a == "--quick") o.quick = true;
    else if (a == "--only") {
      std::string list = value();
      // The min turns "no comma found" into the end of the list, and empty names are dropped. For
      // "a,,b" pos goes 0, 2, 3, 5: it stores "a", skips the empty piece at 2, stores "b", and
      // stops because 5 exceeds the size 4.
      for (size_t pos = 0; pos <= list.size();) {
        const size_t comma = std::min(list.find(',', pos), list.size());
        if (comma > pos) o.only.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
      }
    }
    else usage();
  }
  return o;
}

// Both figures come from the same samples. With a fastest of 1000 ticks, a median of 1150 is noisy
// and one of 1050 is not.
struct Timing {
  double median, fastest;  // ticks per call
  // Other work on the processor shows as a median well above the fastest
  // sample.
  bool noisy() const { return median > 1.1 * fastest; }
};

// Ticks per call: the median over samples, each a batch of calls long enough
// to make the counter's own cost negligible.
Timing ticksPerCall(const Contender &c, const unsigned char *msg, size_t len,
                    unsigned char *out, bool quick) {
  // The target is ticks per sample, not per call. Both sample counts are odd, so one sample sits
  // in the middle.
  const double target = quick ? 50e3 : 200e3;
  const int samples = quick ? 9 : 31;
  // This first call is left untimed: a cold start would inflate the estimate below and make the
  // batch too small.
  c.hash(msg, len, out);
  uint64_t t0 = vb::ticks();
  c.hash(msg, len, out);
  const double once = static_cast<double>(vb::ticks() - t0);
  // At 500 ticks a call, the full run uses batches of 400 and the quick run 100. A call longer
  // than the target would give 0 and is raised to 1; the max keeps a reading of 0 from dividing by
  // zero.
  const int batch = std::clamp(static_cast<int>(target / std::max(once, 1.0)), 1, 100000);
  for (int i = 0; i < batch; ++i) c.hash(msg, len, out);  // warm caches
  std::vector<double> runs;
  for (int s = 0; s < samples; ++s) {
    t0 = vb::ticks();
    for (int i = 0; i < batch; ++i) c.hash(msg, len, out);
    // Dividing by the batch makes samples comparable across lengths, whatever batch size each one
    // got.
    runs.push_back(static_cast<double>(vb::ticks() - t0) / batch);
  }
  return {vb::median(runs), *std::min_element(runs.begin(), runs.end())};
}

// The shift drops any fraction of a MiB, so this label is exact for whole multiples only.
std::string lengthLabel(size_t len) {
  if (len >= (size_t{1} << 20)) return std::to_string(len >> 20) + " MiB";
  return std::to_string(len);
}

// Index i in both vectors belongs to kLengths[i]. The pointer is borrowed from main's contender
// list, which must not grow, shrink or move while results are in use.
struct Result {
  const Contender *c;
  std::vector<double> ticks;  // per call (median), one per length
  std::vector<Timing> timing;
};

// Writes a data file and a gnuplot script beside the image, runs gnuplot on them and then deletes
// both, even when gnuplot fails.
void writePlot(const std::string &png, const std::vector<Result> &results,
               const vb::CoreClock &clock) {
  const std::string data = png + ".dat", script = png + ".gp";
  FILE *d = std::fopen(data.c_str(), "w");
  if (d == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", data.c_str());
    return;
  }
  // Stays empty without a trusted clock, so the title simply omits the conversion. With 0.8 ticks
  // per cycle it reads 1.25 core cycles.
  char ticksInCycles[64] = "";
  if (clock.trusted())
    std::snprintf(ticksInCycles, sizeof ticksInCycles, ", 1 tick = %.2f core cycles",
                  1 / clock.ticksPerCycle);
  std::vector<std::string> titles;
  for (const Result &r : results) {
    if (!r.c->charted) continue;
    std::fprintf(d, "# %s\n", r.c->name.c_str());
    for (size_t i = 0; i < std::size(kLengths); ++i)
      std::fprintf(d, "%zu %.4f\n", kLengths[i], r.ticks[i] / kLengths[i]);
    // Two blank lines end a gnuplot data set. The title is stored in the same pass, so that data
    // set i and titles[i] belong together in the plot command.
    std::fprintf(d, "\n\n");
    titles.push_back(r.c->name);
  }
  std::fclose(d);
  FILE *g = std::fopen(script.c_str(), "w");
  if (g == nullptr) return;
  // noenhanced keeps the underscores in library names from being drawn as subscripts. The xtics
  // list repeats kLengths by hand, so a change to the lengths must be made here too.
  std::fprintf(g,
               "set terminal pngcairo noenhanced size 960,600 font ',10'\n"
               "set output '%s'\n"
               "set title 'Cycles per byte by message length (%s; time-stamp "
               "counter%s)'\n"
               "set logscale xy\n"
               "set xlabel 'message length (bytes)'\n"
               "set ylabel 'cycles per byte (lower is faster)'\n"
               "set xtics ('8' 8, '64' 64, '576' 576, '1536' 1536, '4096' 4096, "
               "'1 MiB' 1048576)\n"
               "set grid\n"
               "set key outside right\n"
               "plot ",
               png.c_str(), vb::cpuModel().c_str(), ticksInCycles);
  for (size_t i = 0; i < titles.size(); ++i)
    std::fprintf(g, "%s'%s' index %zu using 1:2 with linespoints title '%s'",
                 i ? ", \\\n     " : "", data.c_str(), i, titles[i].c_str());
  std::fprintf(g, "\n");
  // Closing flushes the script, which has to be complete on disk before gnuplot reads it.
  std::fclose(g);
  const std::string cmd = "gnuplot '" + script + "'";
  if (std::system(cmd.c_str()) != 0)
    std::fprintf(stderr, "gnuplot failed (is it installed? bench/run.sh installs it)\n");
  else
    std::printf("chart written to %s\n", png.c_str());
  std::remove(script.c_str());
  std::remove(data.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  const Options opt = parse(argc, argv);
  // Without --cpu the thread is pinned where it happens to be running.
  const int cpu = opt.cpu >= 0 ? opt.cpu : sched_getcpu();
  const bool pinned = vb::pinToCpu(cpu);

  std::printf("vorn-bench\n");
  std::printf("machine:   %s, %ld processors\n", vb::cpuModel().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("compiler:  %s\n", vb::compilerVersion().c_str());
  std::printf("OpenSSL:   %s\n", OpenSSL_version(OPENSSL_VERSION));
  std::printf("thread:    %s processor %d\n", pinned ? "pinned to" : "NOT pinned, on",
              cpu);
  vb::warmUp(0.3);
  // Ticks per second turns tick counts into time for every MiB/s figure later on.
  const double tps = vb::ticksPerSecond();
  const vb::CoreClock clock = vb::calibrateCoreClock(tps);
  std::printf("counter:   %.0f MHz time-stamp counter; %s\n\n", tps / 1e6,
              clock.describe().c_str());

  std::vector<Contender> contenders;
  // Contenders copy bare function pointers out of these entries, so libs stays in scope until main
  // returns.
  std::vector<vb::Library> libs = vb::openLibraries(opt.libdir);
  for (const vb::Library &lib : libs) {
    if (!lib.loaded()) {
      std::printf("%-22s %s\n", lib.info->name, lib.unavailable.c_str());
      continue;
    }
    // One library yields three contenders that share an entry point and differ in the digest
    // length passed to it.
    for (int bits : kDigestBits) {
      Contender c;
      c.name = std::string(lib.info->name) + "-" + std::to_string(bits);
      c.library = lib.info->name;
      c.digestBits = bits;
      c.vorn = lib.cryptHash;
      c.charted = bits == 512;
      contenders.push_back(c);
    }
  }
  // name is what the tables, --only and the goals use; fetch is the algorithm name handed to
  // OpenSSL.
  struct Evp {
    const char *name, *fetch;
    int bits;
  };
  for (const Evp &e : {Evp{"SHA3-512", "SHA3-512", 512}, Evp{"SHA-512", "SHA512", 512},
                       Evp{"BLAKE2b-512", "BLAKE2B-512", 512},
                       Evp{"SHA-256", "SHA256", 256}}) {
    Contender c;
    c.name = e.name;
    c.library = "OpenSSL";
    c.digestBits = e.bits;
    c.charted = true;
    // Fetched once here, so that the cost of looking up the algorithm stays out of the timed
    // calls.
    c.md = EVP_MD_fetch(nullptr, e.fetch, nullptr);
    c.ctx = EVP_MD_CTX_new();
    if (c.md == nullptr || c.ctx == nullptr) {
      std::printf("%-22s not available in this OpenSSL\n", e.name);
      continue;
    }
    contenders.push_back(c);
  }

  // One matching name is enough, and case counts: "SHA-" keeps SHA-512 and SHA-256 but not
  // SHA3-512. This has to come before the timing loop takes addresses of the elements.
  if (!opt.only.empty())
    std::erase_if(contenders, [&](const Contender &c) {
      for (const std::string &o : opt.only)
        if (c.name.find(o) != std::string::npos) return false;
      return true;
    });

  // Sized by the last length, which must therefore remain the largest; shorter messages are
  // prefixes of this buffer.
  std::vector<unsigned char> msg(kLengths[std::size(kLengths) - 1]);
  // The fixed seed gives every run the same message bytes.
  std::mt19937_64 rng(1);
  for (auto &b : msg) b = static_cast<unsigned char>(rng());
  // Room for the longest digest, 1024 bits.
  unsigned char out[128];

  std::vector<Result> results;
  for (const Contender &c : contenders) {
    Result r{&c, {}, {}};
    for (size_t len : kLengths) {
      r.timing.push_back(ticksPerCall(c, msg.data(), len, out, opt.quick));
      r.ticks.push_back(r.timing.back().median);
    }
    results.push_back(r);
    // Progress goes to stderr, so redirected tables stay free of dots.
    std::fprintf(stderr, ".");
  }
  std::fprintf(stderr, "\n");

  // The readable tables.
  bool anyNoisy = false;
  // cell computes the number and format prints it 10 wide; the noise mark fills the eleventh
  // column, matching the 11-wide headings.
  auto table = [&](const char *title, auto cell, const char *format) {
    std::printf("\n%s\n%-28s", title, "contender");
    for (size_t len : kLengths) std::printf("%11s", lengthLabel(len).c_str());
    std::printf("\n");
    for (const Result &r : results) {
      std::printf("%-28s", r.c->name.c_str());
      for (size_t i = 0; i < std::size(kLengths); ++i) {
        std::printf(format, cell(r, i));
        std::printf("%s", r.timing[i].noisy() ? "~" : " ");
        anyNoisy |= r.timing[i].noisy();
      }
      std::printf("\n");
    }
  };
  table("cycles per byte (time-stamp counter ticks per byte, median)",
        [](const Result &r, size_t i) { return r.ticks[i] / kLengths[i]; },
        "%10.2f");
  table("throughput (MiB/s)",
        [&](const Result &r, size_t i) {
          // Ticks divided by tps are seconds. At 2 ticks per byte and 3e9 ticks per second this
          // gives about 1430 MiB/s.
          return kLengths[i] / (r.ticks[i] / tps) / (1 << 20);
        },
        "%10.1f");

  if (anyNoisy)
    std::printf("\n~ the median is more than 10%% above the fastest sample: other "
                "work shared the processor; measure again on a quieter machine\n");

  // The speed goals on 1 MiB, each library against the hash it must beat,
  // timed in turns so that both see the same load on the machine.
  struct Goal {
    const char *vorn, *other;
    double atLeast;
  };
  // These names must equal contender names exactly, digest length included.
  const Goal goals[] = {{"vorn1280_avx2_fused-512", "SHA3-512", 2.5},
                        {"vorn1536_avx512-512", "SHA-512", 1.8},
                        {"vorn1280_avx512-512", "SHA-512", 1.1}};
  for (const Goal &g : goals) {
    const Contender *vorn = nullptr, *other = nullptr;
    for (const Contender &c : contenders) {
      if (c.name == g.vorn) vorn = &c;
      if (c.name == g.other) other = &c;
    }
    // A goal is passed over without a verdict when either side was unavailable or filtered out by
    // --only.
    if (vorn == nullptr || other == nullptr) continue;
    const size_t len = kLengths[std::size(kLengths) - 1];
    std::vector<double> f, s;
    for (int turn = 0; turn < (opt.quick ? 7 : 31); ++turn) {
      // Each turn times one call of each side without batching, as a 1 MiB message is long enough
      // by itself.
      for (auto [c, v] : {std::pair{vorn, &f}, std::pair{other, &s}}) {
        const uint64_t t0 = vb::ticks();
        c->hash(msg.data(), len, out);
        v->push_back(static_cast<double>(vb::ticks() - t0));
      }
    }
    // The other hash's time is on top, so larger is better for Vorn: 8 against 3 ticks per byte is
    // 2.67, which meets a goal of 2.5.
    const double speedup = vb::median(s) / vb::median(f);
    std::printf("\nin turns on 1 MiB: %s %.2f, %s %.2f ticks per byte (medians)",
                g.vorn, vb::median(f) / len, g.other, vb::median(s) / len);
    // Printed for comparison; the verdict rests on the medians alone.
    const double best = *std::min_element(s.begin(), s.end()) /
                        *std::min_element(f.begin(), f.end());
    std::printf("\ngoal: %s hashes 1 MiB %.2fx as fast as %s (medians of %zu turns "
                "each; fastest runs %.2fx); goal at least %.1fx: %s\n",
                g.vorn, speedup, g.other, f.size(), best, g.atLeast,
                speedup >= g.atLeast ? "met" : "NOT MET");
  }

  if (!opt.csv.empty()) {
    FILE *f = std::fopen(opt.csv.c_str(), "w");
    if (f == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", opt.csv.c_str());
      return 1;
    }
    std::fprintf(f, "contender,library,digest_bits,message_bytes,ticks_per_call,"
                    "ticks_per_byte,core_cycles_per_byte,mib_per_s,"
                    "fastest_ticks_per_call\n");
    // Core cycles per byte stay empty when the clock was not calibrated.
    for (const Result &r : results)
      for (size_t i = 0; i < std::size(kLengths); ++i) {
        char cycles[32] = "";
        // Ticks per byte over ticks per cycle gives cycles per byte: 2.4 / 0.8 = 3.
        if (clock.trusted())
          std::snprintf(cycles, sizeof cycles, "%.4f",
                        r.ticks[i] / kLengths[i] / clock.ticksPerCycle);
        std::fprintf(f, "%s,%s,%d,%zu,%.1f,%.4f,%s,%.2f,%.1f\n", r.c->name.c_str(),
                     r.c->library.c_str(), r.c->digestBits, kLengths[i], r.ticks[i],
                     r.ticks[i] / kLengths[i], cycles,
                     kLengths[i] / (r.ticks[i] / tps) / (1 << 20), r.timing[i].fastest);
      }
    std::fclose(f);
    std::printf("CSV written to %s\n", opt.csv.c_str());
  }
  if (!opt.plot.empty()) writePlot(opt.plot, results, clock);

  // Vorn contenders hold null in both fields, which these OpenSSL functions accept. The cast is
  // needed because EVP_MD_free takes a non-const pointer.
  for (Contender &c : contenders) {
    EVP_MD_CTX_free(c.ctx);
    EVP_MD_free(const_cast<EVP_MD *>(c.md));
  }
  return 0;
}
