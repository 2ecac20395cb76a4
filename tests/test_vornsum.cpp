// vornsum, run as a subprocess: its digests against CryptHash of the
// portable libraries (loaded by the test table, never linked), the check
// mode's outputs and exit statuses, standard input, large files, escaped
// names, ordering under -j, many files through the lanes against each file
// alone and vorn_hash through libvorn, errors and usage errors, and where the
// libraries are loaded from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library_table.h"
#include "support.h"
#include "vorn/vorn.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct Result {
  int status = -1;  // exit status, or -1 if the tool did not exit normally
  std::string out, err;
};

std::string readFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path &p, const std::string &data) {
  std::ofstream(p, std::ios::binary) << data;
}

// A scratch directory, removed afterwards; the tool runs in it.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/vornsum-test-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path &dir() const { return dir_; }
  fs::path operator/(const std::string &name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

// Resource limits set in the child before it runs vornsum.
using Limits = std::vector<std::pair<int, rlim_t>>;

// In a child process: runs vornsum in `cwd`; never returns.
[[noreturn]] void execVornsum(const std::vector<std::string> &args,
                              const fs::path &cwd) {
  if (chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char *> argv{const_cast<char *>(VORNSUM_PATH)};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  execv(VORNSUM_PATH, argv.data());
  _exit(127);
}

// A standard descriptor the child gets in place of the test's pipe or file:
// closed (path null), or the file at path opened onto it.
struct Redirect {
  int fd;
  const char *path;
};

// Runs vornsum in `cwd` with standard input fed from `input` through a pipe.
Result vornsum(const std::vector<std::string> &args, const fs::path &cwd,
            const std::string &input = "",
            const std::map<std::string, std::string> &env = {},
            const Limits &limits = {},
            const std::vector<Redirect> &redirects = {}) {
  signal(SIGPIPE, SIG_IGN);
  char outName[] = "/tmp/vornsum-out-XXXXXX", errName[] = "/tmp/vornsum-err-XXXXXX";
  const int outFd = mkstemp(outName), errFd = mkstemp(errName);
  int in[2];
  EXPECT_EQ(pipe(in), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    close(in[0]);
    close(in[1]);
    for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    for (const auto &[resource, value] : limits) {
      const rlimit limit{value, value};
      if (setrlimit(resource, &limit) != 0) _exit(125);
    }
    for (const Redirect &r : redirects) {
      if (r.path == nullptr) {
        close(r.fd);
        continue;
      }
      const int fd = open(r.path, O_RDWR);
      if (fd < 0 || dup2(fd, r.fd) != r.fd) _exit(125);
      if (fd != r.fd) close(fd);
    }
    execVornsum(args, cwd);
  }
  close(in[0]);
  for (size_t done = 0; done < input.size();) {
    const ssize_t n = write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;  // the tool stopped reading
    done += static_cast<size_t>(n);
  }
  close(in[1]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Result r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = readFile(outName);
  r.err = readFile(errName);
  close(outFd);
  close(errFd);
  unlink(outName);
  unlink(errName);
  return r;
}

struct Algo {
  unsigned width;
  bool dm12;
  int bits;
};

std::string tagOf(const Algo &a) {
  return "VORN" + std::to_string(a.width) + (a.dm12 ? "-DM12-" : "-") +
         std::to_string(a.bits);
}

// The library whose CryptHash defines the digests of an algorithm: the
// portable one for EDMC, the DM12 library when it is built.
const LibraryInfo *referenceFor(const Algo &a) {
  for (const auto &d : libraries()) {
    if (d.testOnly || d.width != a.width) continue;
    if ((d.step == Step::DM12) != a.dm12) continue;
    if (!a.dm12 && d.needs != Feature::kNone) continue;
    return &d;
  }
  return nullptr;
}

std::string digestOf(const Algo &a, const std::string &data) {
  const LibraryInfo *d = referenceFor(a);
  EXPECT_NE(d, nullptr) << tagOf(a);
  if (d == nullptr) return "";
  std::vector<unsigned char> digest(a.bits / 8);
  EXPECT_EQ(Library::open(*d).cryptHash(
                a.bits, reinterpret_cast<const unsigned char *>(data.data()),
                8 * uint64_t{data.size()}, digest.data()),
            0);
  return hex(digest);
}

std::vector<std::string> algoArgs(const Algo &a) {
  std::vector<std::string> args{"-w", std::to_string(a.width), "-l",
                                std::to_string(a.bits)};
  if (a.dm12) args.push_back("--dm12");
  return args;
}

std::vector<std::string> operator+(std::vector<std::string> a,
                                   const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string randomText(std::mt19937_64 &rng, size_t n) {
  const auto bytes = randomBytes(rng, n);
  return std::string(bytes.begin(), bytes.end());
}

// ---- digests ----------------------------------------------------------------

const Algo kEdmcAlgorithms[] = {{1280, false, 512}, {1280, false, 768},
                                {1280, false, 1024}, {1536, false, 512},
                                {1536, false, 768}, {1536, false, 1024}};

// For each algorithm, both output forms over files around block sizes, with
// the automatic backend and with the portable library named, equal
// CryptHash of the portable library.
TEST(VornsumHash, MatchesCryptHashOfThePortableLibraries) {
  Scratch s;
  std::mt19937_64 rng(1);
  std::vector<std::string> names, contents;
  for (size_t n : {0, 1, 23, 24, 55, 56, 87, 88, 119, 120, 121, 1000, 70001}) {
    names.push_back("f" + std::to_string(n));
    contents.push_back(randomText(rng, n));
    writeFile(s / names.back(), contents.back());
  }
  for (const Algo &a : kEdmcAlgorithms) {
    const std::string portable(referenceFor(a)->name);
    for (const std::string backend : {"auto", portable.c_str()}) {
      const Result plain = vornsum(algoArgs(a) + std::vector<std::string>{
                                    "--backend", backend} + names, s.dir());
      const Result tagged = vornsum(algoArgs(a) + std::vector<std::string>{
                                     "--tag", "--backend", backend} + names,
                                 s.dir());
      std::string expectPlain, expectTagged;
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string digest = digestOf(a, contents[i]);
        expectPlain += digest + "  " + names[i] + "\n";
        expectTagged += tagOf(a) + " (" + names[i] + ") = " + digest + "\n";
      }
      EXPECT_EQ(plain.status, 0) << plain.err;
      EXPECT_EQ(plain.out, expectPlain) << tagOf(a) << " " << backend;
      EXPECT_EQ(plain.err, "");
      EXPECT_EQ(tagged.status, 0) << tagged.err;
      EXPECT_EQ(tagged.out, expectTagged) << tagOf(a) << " " << backend;
    }
  }
}

// The DM12 step hashes with vorn1280_avx2_rounds where it can; elsewhere
// vornsum says why not.
TEST(VornsumHash, Dm12StepOrAClearRefusal) {
  Scratch s;
  writeFile(s / "abc", "abc");
  const Algo a{1280, true, 768};
  const Result r = vornsum(algoArgs(a) + std::vector<std::string>{"--tag", "abc"},
                       s.dir());
  const LibraryInfo *rounds = referenceFor(a);
  if (rounds != nullptr && cpuHasAvx2()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "VORN1280-DM12-768 (abc) = " + digestOf(a, "abc") + "\n");
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("VORN1280-DM12"), std::string::npos) << r.err;
  }
}

// No FILE and "-" read standard input (a pipe), named "-".
TEST(VornsumHash, StandardInput) {
  Scratch s;
  std::mt19937_64 rng(2);
  const std::string data = randomText(rng, 300000);
  const std::string digest = digestOf({1536, false, 1024}, data);
  const std::vector<std::string> algo{"-w", "1536", "-l", "1024"};
  for (const auto &args : {algo, algo + std::vector<std::string>{"-"}}) {
    const Result r = vornsum(args, s.dir(), data);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, digest + "  -\n");
  }
  const Result tagged = vornsum({"--tag"}, s.dir(), "abc");
  EXPECT_EQ(tagged.out,
            "VORN1280-512 (-) = " + digestOf({1280, false, 512}, "abc") + "\n");
}

// Files larger than the read chunk (1 MiB), ending off a block boundary, and
// a file read by several threads in chunks equals the one-shot digest.
TEST(VornsumHash, FilesLargerThanTheChunk) {
  Scratch s;
  std::mt19937_64 rng(3);
  const std::string big = randomText(rng, (5u << 19) + 7);  // 2.5 MiB + 7
  const std::string other = randomText(rng, (1u << 20) + 88);
  writeFile(s / "big", big);
  writeFile(s / "other", other);
  for (const Algo &a : {Algo{1280, false, 512}, Algo{1536, false, 768}}) {
    const Result r = vornsum(algoArgs(a) + std::vector<std::string>{
                              "-j", "2", "big", "other"}, s.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, digestOf(a, big) + "  big\n" + digestOf(a, other) +
                         "  other\n");
  }
}

// Names with a backslash, newline or carriage return are escaped on output,
// in both forms, and read back by the check mode.
TEST(VornsumHash, EscapedNames) {
  Scratch s;
  const std::vector<std::string> names = {"back\\slash", "new\nline",
                                          "carriage\rreturn", "plain name"};
  for (const auto &n : names) writeFile(s / n, n);
  const Algo a{1280, false, 512};
  const Result plain = vornsum(names, s.dir());
  const Result tagged = vornsum(std::vector<std::string>{"--tag"} + names, s.dir());
  const std::vector<std::string> shown = {"back\\\\slash", "new\\nline",
                                          "carriage\\rreturn", "plain name"};
  std::string expectPlain, expectTagged;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string lead = i < 3 ? "\\" : "";
    expectPlain += lead + digestOf(a, names[i]) + "  " + shown[i] + "\n";
    expectTagged += lead + "VORN1280-512 (" + shown[i] + ") = " +
                    digestOf(a, names[i]) + "\n";
  }
  EXPECT_EQ(plain.out, expectPlain);
  EXPECT_EQ(tagged.out, expectTagged);

  // In check results only names with a newline are escaped.
  const std::string checkExpected =
      "back\\slash: OK\n\\new\\nline: OK\ncarriage\rreturn: OK\nplain name: OK\n";
  for (const std::string &list : {plain.out, tagged.out}) {
    writeFile(s / "SUMS", list);
    const Result check = vornsum({"-c", "SUMS"}, s.dir());
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, checkExpected);
  }
}

// Output follows the arguments whatever order the files finish in; a
// missing file and a directory are reported in their place, the rest are
// still hashed, and the status is 1.
TEST(VornsumHash, ParallelOutputInArgumentOrderWithErrors) {
  Scratch s;
  std::mt19937_64 rng(4);
  std::vector<std::string> args, contents;
  fs::create_directory(s / "adir");
  for (int i = 0; i < 12; ++i) {
    // The first files are the largest, so later ones finish first.
    contents.push_back(randomText(rng, i < 2 ? (3u << 20) : 1000 * i));
    args.push_back("file" + std::to_string(i));
    writeFile(s / args.back(), contents.back());
  }
  args.insert(args.begin() + 5, "no such file");
  args.insert(args.begin() + 9, "adir");

  std::string expected;
  for (size_t i = 0, k = 0; i < args.size(); ++i) {
    if (args[i] == "no such file" || args[i] == "adir") continue;
    expected += digestOf({1280, false, 512}, contents[k++]) + "  " + args[i] + "\n";
  }
  const std::string errors =
      "vornsum: 'no such file': No such file or directory\n"
      "vornsum: adir: Is a directory\n";
  for (const char *jobs : {"1", "4"}) {
    const Result r = vornsum(std::vector<std::string>{"-j", jobs} + args, s.dir());
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_EQ(r.out, expected) << jobs;
    EXPECT_EQ(r.err, errors) << jobs;
  }
  if (geteuid() != 0) {  // root reads anything
    writeFile(s / "locked", "x");
    chmod((s / "locked").c_str(), 0);
    const Result r = vornsum({"locked", "file3"}, s.dir());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornsum: locked: Permission denied\n");
    EXPECT_EQ(r.out, digestOf({1280, false, 512}, contents[3]) + "  file3\n");
  }
}

// Standard input and FIFOs can be read only once: named twice, the first
// gets the whole input and the second nothing, as when read in turn, however
// many jobs run; regular files between them are still hashed.
TEST(VornsumHash, ReadOnceInputsAreReadInTurn) {
  Scratch s;
  std::mt19937_64 rng(5);
  const std::string data = randomText(rng, 8u << 20);
  writeFile(s / "file", "between");
  const Algo a{1280, false, 512};
  const std::string whole = digestOf(a, data), empty = digestOf(a, "");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"-", "-"}, whole + "  -\n" + empty + "  -\n"},
      {{"-", "file", "/dev/stdin"},  // the same pipe, as a FIFO
       whole + "  -\n" + digestOf(a, "between") + "  file\n" + empty +
           "  /dev/stdin\n"},
  };
  for (const Case &c : cases)
    for (const char *jobs : {"2", "4"}) {
      const Result r = vornsum(std::vector<std::string>{"-j", jobs} + c.args,
                               s.dir(), data);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out) << c.args[1] << " -j " << jobs;
    }
  // The same in a check list naming standard input twice.
  writeFile(s / "SUMS", whole + "  -\n" + empty + "  -\n");
  const Result check = vornsum({"-j", "2", "-c", "SUMS"}, s.dir(), data);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "-: OK\n-: OK\n");
}

// With standard input closed, "-" fails with EBADF however many jobs run, in
// both modes, and nothing else is affected: a file opened meanwhile, which
// gets the lowest free descriptor, is never read as standard input too. The
// files are large enough that other jobs are still reading when "-" comes
// up, and each run is repeated, so that the race shows on every run of
// this test.
TEST(VornsumHash, ClosedStandardInputIsNeverAnotherFile) {
  Scratch s;
  std::mt19937_64 rng(10);
  const Algo a{1280, false, 512};
  std::vector<std::string> args;
  std::string out, list, checked;
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "g" + std::to_string(i);
    const std::string data = randomText(rng, i * 300000);
    writeFile(s / name, data);
    args.push_back(name);
    out += digestOf(a, data) + "  " + name + "\n";
    list += digestOf(a, data) + "  " + name + "\n";
    checked += name + ": OK\n";
    if (i == 3) {
      args.push_back("-");
      list += digestOf(a, "") + "  -\n";
      checked += "-: FAILED open or read\n";
    }
  }
  writeFile(s / "SUMS", list);
  const std::vector<Redirect> closedInput{{0, nullptr}};
  const std::string bad = "vornsum: -: Bad file descriptor\n";
  for (const char *jobs : {"2", "4"})
    for (int run = 0; run < 3; ++run) {
      const Result r = vornsum(std::vector<std::string>{"-j", jobs} + args,
                               s.dir(), "", {}, {}, closedInput);
      EXPECT_EQ(r.status, 1) << "-j" << jobs;
      EXPECT_EQ(r.out, out) << "-j" << jobs;
      EXPECT_EQ(r.err, bad) << "-j" << jobs;
      const Result c = vornsum({"-j", jobs, "-c", "SUMS"}, s.dir(), "", {}, {},
                               closedInput);
      EXPECT_EQ(c.status, 1) << "-j" << jobs;
      EXPECT_EQ(c.out, checked) << "-j" << jobs;
      EXPECT_EQ(c.err, bad + "vornsum: WARNING: 1 listed file could not be "
                             "read\n") << "-j" << jobs;
    }
  // A list read from the closed standard input fails the same way.
  const Result c = vornsum({"-c", "-"}, s.dir(), "", {}, {}, closedInput);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, bad);
}

// ---- many files at once -------------------------------------------------------

// A thread of vornsum reads through a 1 MiB buffer, an eighth of it per lane
// when files share the lanes.
constexpr size_t kLaneChunk = (size_t{1} << 20) / 8;

std::vector<std::string> optionsOf(const vorn_algorithm &a) {
  return algoArgs({static_cast<unsigned>(a.width), a.step == VORN_STEP_DM12,
                   a.digest_bits});
}

// libvorn's digest of some bytes: vorn_hash with the automatic backend.
std::string libvornDigest(const vorn_algorithm &a, const std::string &data) {
  const vorn_backend *b = nullptr;
  EXPECT_EQ(vorn_backend_open(a.width, a.step, nullptr, &b), VORN_OK)
      << a.name << ": " << vorn_last_error();
  if (b == nullptr) return "";
  std::vector<unsigned char> digest(a.digest_bits / 8);
  EXPECT_EQ(vorn_hash(b, a.digest_bits, data.data(), 8 * uint64_t{data.size()},
                      digest.data()),
            VORN_OK);
  return hex(digest);
}

// Every library that computes the algorithm and runs here, then "auto".
std::vector<std::string> backendsFor(const vorn_algorithm &a) {
  std::vector<std::string> names;
  for (size_t i = 0; i < vorn_backend_count(); ++i) {
    vorn_backend_info info;
    vorn_backend_describe(i, &info);
    if (info.width == a.width && info.step == a.step &&
        vorn_backend_probe(info.name) == VORN_OK)
      names.push_back(info.name);
  }
  names.push_back("auto");
  return names;
}

// More than eight files for the lanes: lengths on and around the rates and
// the lane chunk, empty files, one large file among small ones, a missing
// file in the middle and one file named twice.
class VornsumMany : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937_64 rng(8);
    const size_t lengths[] = {
        0, (3u << 19) + 5, 1, 23, 24, 25, 55, 56, 57, 87, 88, 89, 119, 120,
        121, 1000, kLaneChunk - 1, kLaneChunk, kLaneChunk + 1,
        2 * kLaneChunk + 88, 0, 4096};
    for (size_t i = 0; i < std::size(lengths); ++i) {
      names.push_back("f" + std::to_string(i) + "-" + std::to_string(lengths[i]));
      contents[names.back()] = randomText(rng, lengths[i]);
      writeFile(s / names.back(), contents[names.back()]);
    }
    names.insert(names.begin() + names.size() / 2, "missing");
    names.push_back(names[3]);  // the same file again, after the others
  }

  // The lines for `names`, each digest from digestOf(name).
  template <class DigestOf>
  std::string lines(const std::vector<std::string> &list, DigestOf digestOf) {
    std::string text;
    for (const std::string &name : list)
      if (contents.count(name) != 0) text += digestOf(name) + "  " + name + "\n";
    return text;
  }

  Scratch s;
  std::vector<std::string> names;
  std::map<std::string, std::string> contents;
};

const char kMissing[] = "vornsum: missing: No such file or directory\n";

// For every algorithm: each file hashed alone by vornsum equals vorn_hash of
// its bytes through libvorn, and the whole list, through every library that
// computes the algorithm, with one thread and with several, gives the same
// lines in argument order.
TEST_F(VornsumMany, EveryLibraryAndThreadCountEqualsEachFileAlone) {
  for (size_t k = 0; k < vorn_algorithm_count(); ++k) {
    const vorn_algorithm &a = *vorn_algorithm_at(k);
    std::map<std::string, std::string> digest;
    for (const auto &[name, data] : contents) {
      digest[name] = libvornDigest(a, data);
      const Result alone = vornsum(optionsOf(a) + std::vector<std::string>{name},
                                   s.dir());
      EXPECT_EQ(alone.out, digest[name] + "  " + name + "\n") << a.name;
    }
    const std::string expected =
        lines(names, [&](const std::string &n) { return digest[n]; });
    for (const std::string &backend : backendsFor(a))
      for (const char *threads : {"1", "2", "5"}) {
        if (backend != "auto" && threads[0] != '1') continue;
        const Result r = vornsum(optionsOf(a) + std::vector<std::string>{
                                     "-j", threads, "--backend", backend} +
                                     names,
                                 s.dir());
        EXPECT_EQ(r.status, 1) << a.name << " " << backend << " -j" << threads;
        EXPECT_EQ(r.out, expected) << a.name << " " << backend << " -j" << threads;
        EXPECT_EQ(r.err, kMissing) << a.name << " " << backend;
      }
  }
}

// With AVX-512 hidden, an AVX2 processor hashes the files in the AVX2 lanes
// (the automatic choice), and every digest is the portable library's.
TEST_F(VornsumMany, WithoutAvx512TheAvx2LanesEqualThePortableLibrary) {
  if (!cpuHasAvx2()) GTEST_SKIP() << "this processor lacks AVX2";
  const std::map<std::string, std::string> env = {{"VORN_CPU", "-avx512"}};
  const Result list = vornsum({"--list-backends"}, s.dir(), "", env);
  EXPECT_NE(list.out.find("\nVORN1280               vorn1280_avx2_lanes\n"),
            std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\nVORN1536               vorn1536_avx2_lanes\n"),
            std::string::npos) << list.out;
  for (const Algo &a : kEdmcAlgorithms) {
    const std::string expected =
        lines(names, [&](const std::string &n) { return digestOf(a, contents[n]); });
    for (const char *threads : {"1", "3"}) {
      const Result r = vornsum(algoArgs(a) + std::vector<std::string>{"-j", threads} + names,
                               s.dir(), "", env);
      EXPECT_EQ(r.status, 1) << tagOf(a) << " -j" << threads;
      EXPECT_EQ(r.out, expected) << tagOf(a) << " -j" << threads;
      EXPECT_EQ(r.err, kMissing) << tagOf(a);
    }
  }
}

// A list whose lines change algorithm every few lines checks out with one
// thread and with several; a wrong digest and a missing file fail in their
// places. The untagged lines vornsum wrote check out too.
TEST_F(VornsumMany, CheckModeOverTheList) {
  std::string list, expected;
  for (size_t i = 0; i < names.size(); ++i) {
    const vorn_algorithm &a = *vorn_algorithm_at((i / 3) % vorn_algorithm_count());
    const std::string &name = names[i];
    std::string hex = libvornDigest(a, contents.count(name) ? contents[name] : "");
    const bool wrong = i == 7;
    if (wrong) hex[5] = hex[5] == '0' ? '1' : '0';
    list += std::string(a.name) + " (" + name + ") = " + hex + "\n";
    expected += name + (contents.count(name) == 0 ? ": FAILED open or read\n"
                        : wrong                   ? ": FAILED\n"
                                                  : ": OK\n");
  }
  writeFile(s / "SUMS", list);
  for (const char *threads : {"1", "3"}) {
    const Result r = vornsum({"-j", threads, "-c", "SUMS"}, s.dir());
    EXPECT_EQ(r.status, 1) << threads;
    EXPECT_EQ(r.out, expected) << threads;
    EXPECT_EQ(r.err, std::string(kMissing) +
                         "vornsum: WARNING: 1 listed file could not be read\n"
                         "vornsum: WARNING: 1 computed checksum did NOT match\n")
        << threads;
  }
  const std::vector<std::string> wide{"-w", "1536", "-l", "768"};
  const Result sums = vornsum(wide + names, s.dir());
  writeFile(s / "WIDE", sums.out);
  const Result check = vornsum(wide + std::vector<std::string>{"-j1", "-c", "WIDE"},
                               s.dir());
  EXPECT_EQ(check.status, 0) << check.err;
  std::string ok;
  for (const std::string &name : names)
    if (contents.count(name) != 0) ok += name + ": OK\n";
  EXPECT_EQ(check.out, ok);
}

// The environment that preloads a library into vornsum (under the
// sanitizers, ahead of their runtime).
std::map<std::string, std::string> preloading(const char *library) {
  std::map<std::string, std::string> env = {{"LD_PRELOAD", library}};
#ifdef VORN_SANITIZED
  const char *asan = getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") +
                        ":verify_asan_link_order=0";
#endif
  return env;
}

// A file whose reads fail midway (a preloaded read() stands for the failing
// disk) is reported in its place; its stream is abandoned, and the files
// after it, in the same lanes, still get their own digests. Seven long files
// ahead of it keep the other lanes busy, so that the next file takes over
// the failed file's lane with one thread.
TEST_F(VornsumMany, ReadErrorMidwayLosesNothingElse) {
  std::mt19937_64 rng(9);
  std::vector<std::string> list;
  for (int i = 0; i < 7; ++i) {
    list.push_back("long" + std::to_string(i));
    contents[list.back()] = randomText(rng, 3 * kLaneChunk + 11 * i);
    writeFile(s / list.back(), contents[list.back()]);
  }
  writeFile(s / "read-fails-midway", randomText(rng, 3 * kLaneChunk + 7));
  writeFile(s / "read-fails-small", randomText(rng, 1000));
  list.push_back("read-fails-midway");
  list.insert(list.end(), names.begin(), names.end());
  list.insert(list.begin() + 13, "read-fails-small");
  list.push_back("read-fails-midway");
  const auto env = preloading(VORN_FAILING_READ_PATH);
  const vorn_algorithm &a = *vorn_algorithm_find("VORN1280-512");
  const std::string expected = lines(
      list, [&](const std::string &n) { return libvornDigest(a, contents[n]); });
  std::string errors;
  for (const std::string &name : list)
    if (name == "missing")
      errors += kMissing;
    else if (name.rfind("read-fails", 0) == 0)
      errors += "vornsum: " + name + ": Input/output error\n";
  for (const char *threads : {"1", "3"}) {
    const Result r = vornsum(std::vector<std::string>{"-j", threads} + list,
                             s.dir(), "", env);
    EXPECT_EQ(r.status, 1) << threads;
    EXPECT_EQ(r.out, expected) << threads;
    EXPECT_EQ(r.err, errors) << threads;
  }
}

// What libvorn says when it refuses each call that the preloaded front
// (support/refusing_libvorn.c) makes it refuse, asked of libvorn here.
std::map<std::string, std::string> libvornRefusals() {
  const vorn_backend *b = nullptr;
  EXPECT_EQ(vorn_backend_open(1280, VORN_STEP_EDMC, "vorn1280_plain", &b),
            VORN_OK);
  std::map<std::string, std::string> why;
  unsigned char digest[128];
  vorn_ctx ctx{};
  EXPECT_NE(vorn_init(&ctx, b, 0), VORN_OK);
  why["init"] = vorn_last_error();
  EXPECT_NE(vorn_update(nullptr, "x", 1), VORN_OK);
  why["update"] = vorn_last_error();
  const vorn_ctx zeroCtx{};
  ctx = zeroCtx;
  EXPECT_NE(vorn_final(&ctx, digest), VORN_OK);
  why["context"] = vorn_last_error();
  vorn_mb mb{};
  vorn_mb_job *done = nullptr;
  EXPECT_NE(vorn_mb_flush(&mb, &done), VORN_OK);
  why["manager"] = vorn_last_error();
  EXPECT_NE(vorn_mb_init(&mb, b, 0), VORN_OK);
  why["mb_init"] = vorn_last_error();
  EXPECT_EQ(vorn_mb_init(&mb, b, 512), VORN_OK);
  vorn_mb_job job{};
  job.flags = VORN_MB_FIRST | 0x80u;
  EXPECT_NE(vorn_mb_submit(&mb, &job, &done), VORN_OK);
  why["submit"] = vorn_last_error();
  for (const auto &[call, text] : why) EXPECT_NE(text, "") << call;
  return why;
}

// When libvorn refuses a call while a file is hashed (a preloaded front makes
// it refuse; the status and message are libvorn's own), that file gets an
// error line with libvorn's message and the status is 1: never a digest,
// never an abort. Every other file gets its own digest, in both modes,
// through the single-message path (standard input, read once) and through
// the lanes (files, as many threads as files or one thread for more than
// eight). When the manager itself is lost, the files sharing its lanes fail
// with the marked one, and the files after them are hashed in a new one.
TEST(VornsumHash, LibvornRefusalIsThatFilesError) {
  Scratch s;
  std::mt19937_64 rng(11);
  const Algo a{1280, false, 512};
  std::map<std::string, std::string> digest;
  std::vector<std::string> lanes;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "n" + std::to_string(i);
    const std::string data = randomText(rng, 997 * i);
    writeFile(s / name, data);
    digest[name] = digestOf(a, data);
    lanes.push_back(name);
  }
  // Longer than a lane's chunk, so that its stream goes on after the piece
  // that holds the marker.
  const std::string marked = "vorn-refuses" + randomText(rng, 3 * kLaneChunk);
  writeFile(s / "refused", marked);
  digest["refused"] = digest["-"] = digestOf(a, marked);
  lanes.insert(lanes.begin() + 6, "refused");
  const std::vector<std::string> alone = {"n0", "refused", "-", "n1"};
  const std::map<std::string, std::string> why = libvornRefusals();

  struct Case {
    const char *call;
    std::vector<std::string> files;
    std::string jobs;
    std::vector<std::string> refused;  // these at least
    bool othersMay;                    // and perhaps others
  };
  const Case cases[] = {
      {"init", alone, "4", {"-"}, false},
      {"update", alone, "4", {"-"}, false},
      {"context", alone, "4", {"-"}, false},
      {"submit", alone, "4", {"refused"}, false},
      {"mb_init", lanes, "1", {"n0", "refused"}, true},
      {"submit", lanes, "1", {"refused"}, false},
      {"manager", lanes, "1", {"refused"}, true},
  };
  for (const Case &c : cases) {
    std::string list;
    for (const std::string &name : c.files)
      list += digest[name] + "  " + name + "\n";
    writeFile(s / "SUMS", list);
    auto env = preloading(VORN_REFUSING_LIBVORN_PATH);
    env["VORN_REFUSE"] = c.call;
    for (const bool check : {false, true}) {
      const std::vector<std::string> args =
          check ? std::vector<std::string>{"-c", "SUMS"} : c.files;
      const Result r = vornsum(std::vector<std::string>{"-j", c.jobs} + args,
                               s.dir(), marked, env);
      // The files refused are the ones with an error line; the output must be
      // exactly theirs and the others' results, in order.
      std::vector<std::string> refused;
      std::string out, err;
      for (const std::string &name : c.files) {
        const std::string error = "vornsum: " + name + ": " + why.at(c.call) + "\n";
        if (r.err.find(error) != std::string::npos) {
          refused.push_back(name);
          err += error;
          out += check ? name + ": FAILED open or read\n" : "";
        } else {
          out += check ? name + ": OK\n" : digest[name] + "  " + name + "\n";
        }
      }
      if (check && !refused.empty())
        err += "vornsum: WARNING: " + std::to_string(refused.size()) +
               (refused.size() == 1 ? " listed file could" : " listed files could") +
               " not be read\n";
      const std::string what = c.call + std::string(check ? " -c" : "");
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, out) << what;
      EXPECT_EQ(r.err, err) << what;
      for (const std::string &name : c.refused)
        EXPECT_NE(std::find(refused.begin(), refused.end(), name), refused.end())
            << what << ": " << name << " was not refused";
      if (!c.othersMay) EXPECT_EQ(refused.size(), c.refused.size()) << what;
    }
  }
}

// When the system refuses threads (here through the address-space limit),
// the threads that could start, or the main thread alone, hash every file:
// nothing aborts and nothing is lost.
TEST(VornsumHash, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
#ifdef VORN_SANITIZED
  GTEST_SKIP() << "the sanitizers need more address space than the limit";
#endif
  Scratch s;
  std::vector<std::string> names;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    names.push_back("f" + std::to_string(i));
    writeFile(s / names.back(), names.back());
    expected += digestOf({1280, false, 512}, names.back()) + "  " + names.back() + "\n";
  }
  const rlim_t MiB = 1 << 20;
  struct Case {
    const char *what;
    Limits limits;
  };
  const Case cases[] = {
      // 8 MiB thread stacks: a few threads fit in 100 MiB, not 40.
      {"some threads", {{RLIMIT_STACK, 8 * MiB}, {RLIMIT_AS, 100 * MiB}}},
      // 1 GiB thread stacks: no thread fits.
      {"no thread", {{RLIMIT_STACK, 1024 * MiB}, {RLIMIT_AS, 100 * MiB}}},
  };
  for (const Case &c : cases) {
    const Result r = vornsum(std::vector<std::string>{"-j", "64"} + names,
                             s.dir(), "", {}, c.limits);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, expected) << c.what;
  }
}

// A running vornsum with its standard output on a pipe; the test reads the
// pipe while the tool works.
class Running {
 public:
  Running(const std::vector<std::string> &args, const fs::path &cwd) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execVornsum(args, cwd);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Running() { close(out_); }

  // What the tool has written within `ms` milliseconds, up to `bytes`.
  std::string read(size_t bytes, int ms) {
    std::string got;
    pollfd p{out_, POLLIN, 0};
    while (got.size() < bytes && poll(&p, 1, ms) == 1) {
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, std::min(sizeof buffer, bytes - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  int wait() {
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Each line reaches a pipe as soon as it is final, while a later file (a
// FIFO with no writer yet) still holds the run up; in both modes, and with
// files in the lanes of one thread before it.
TEST(VornsumHash, LinesReachAPipeAsSoonAsTheyAreFinal) {
  Scratch s;
  writeFile(s / "a", "alpha");
  ASSERT_EQ(mkfifo((s / "fifo").c_str(), 0600), 0);
  const Algo a{1280, false, 512};
  writeFile(s / "SUMS", digestOf(a, "alpha") + "  a\n" +
                            digestOf(a, "later") + "  fifo\n");
  std::vector<std::string> many;
  std::string manyLines, manyChecked;
  for (int i = 0; i < 11; ++i) {
    many.push_back("m" + std::to_string(i));
    const std::string data(1000 * i, 'm');
    writeFile(s / many.back(), data);
    manyLines += digestOf(a, data) + "  " + many.back() + "\n";
    manyChecked += many.back() + ": OK\n";
  }
  writeFile(s / "MANY", manyLines + digestOf(a, "later") + "  fifo\n");
  struct Case {
    std::vector<std::string> args;
    std::string first, rest;
  };
  const Case cases[] = {
      {{"a", "fifo"}, digestOf(a, "alpha") + "  a\n",
       digestOf(a, "later") + "  fifo\n"},
      {{"-c", "SUMS"}, "a: OK\n", "fifo: OK\n"},
      {std::vector<std::string>{"-j1"} + many + std::vector<std::string>{"fifo"},
       manyLines, digestOf(a, "later") + "  fifo\n"},
      {{"-j1", "-c", "MANY"}, manyChecked, "fifo: OK\n"},
  };
  for (const Case &c : cases) {
    Running run(c.args, s.dir());
    EXPECT_EQ(run.read(c.first.size(), 10000), c.first) << c.args[0];
    // Writing the FIFO lets the tool go on; it opens it as soon as it is
    // waiting there.
    int fifo = -1;
    for (int tries = 0; fifo < 0 && tries < 1000; ++tries) {
      fifo = open((s / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (fifo < 0) usleep(10000);
    }
    ASSERT_GE(fifo, 0) << "vornsum never opened the FIFO";
    EXPECT_EQ(write(fifo, "later", 5), 5);
    close(fifo);
    EXPECT_EQ(run.read(c.rest.size() + 1, 10000), c.rest) << c.args[0];
    EXPECT_EQ(run.wait(), 0);
  }
}

// -b marks names with '*' as the other tools do, -t does not, and the last
// one counts; --tag ignores both. -z ends lines with NUL and leaves names as
// they are.
TEST(VornsumHash, OutputFormsOfTheOtherTools) {
  Scratch s;
  writeFile(s / "a", "alpha");
  writeFile(s / "new\nline", "beta");
  const Algo a{1280, false, 512};
  const std::string hexA = digestOf(a, "alpha"), hexN = digestOf(a, "beta");
  struct Case {
    std::vector<std::string> options;
    std::string out;
  };
  const Case cases[] = {
      {{"-b"}, hexA + " *a\n\\" + hexN + " *new\\nline\n"},
      {{"-t"}, hexA + "  a\n\\" + hexN + "  new\\nline\n"},
      {{"-t", "--binary"}, hexA + " *a\n\\" + hexN + " *new\\nline\n"},
      {{"-b", "--text"}, hexA + "  a\n\\" + hexN + "  new\\nline\n"},
      {{"-b", "--tag"}, "VORN1280-512 (a) = " + hexA + "\n\\VORN1280-512 (new\\nline) = " + hexN + "\n"},
      {{"-t", "--tag"}, "VORN1280-512 (a) = " + hexA + "\n\\VORN1280-512 (new\\nline) = " + hexN + "\n"},
      {{"-z"}, hexA + "  a\0"s + hexN + "  new\nline\0"s},
      {{"--zero", "-b"}, hexA + " *a\0"s + hexN + " *new\nline\0"s},
      {{"--tag", "-z"}, "VORN1280-512 (a) = " + hexA + "\0VORN1280-512 (new\nline) = "s + hexN + "\0"s},
  };
  for (const Case &c : cases) {
    const Result r = vornsum(c.options + std::vector<std::string>{"a", "new\nline"}, s.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.options[0];
  }
}

// ---- usage --------------------------------------------------------------------

TEST(VornsumUsage, ErrorsExitTwoWithAHint) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  const Case cases[] = {
      {{"-l", "300"}, "invalid digest length '300'"},
      {{"--length=abc"}, "invalid digest length 'abc'"},
      {{"-w", "1024"}, "invalid width '1024'"},
      {{"-w", "0"}, "invalid width '0'"},
      {{"--dm12", "-w", "1536"}, "width 1280 only"},
      {{"-j", "0"}, "invalid number of jobs '0'"},
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-l"}, "option '-l' requires an argument"},
      {{"--tag", "-c"}, "--tag option is meaningless"},
      {{"--quiet"}, "--quiet option is meaningful only when verifying"},
      {{"--ignore-missing", "f"}, "--ignore-missing option is meaningful only"},
      {{"--backend", "vorn1280_sse"}, "unknown backend 'vorn1280_sse'"},
      {{"--backend", "vorn1536_plain"}, "vorn1536_plain computes VORN1536"},
      {{"-c", "-b"}, "--binary and --text options are meaningless when verifying"},
      {{"--text", "-c"}, "--binary and --text options are meaningless when verifying"},
      {{"-c", "-z"}, "--zero option is not supported when verifying"},
      {{"--tag", "-t"}, "--tag does not support --text mode"},
  };
  Scratch s;
  for (const Case &c : cases) {
    const Result r = vornsum(c.args, s.dir(), "abc");
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err.rfind("vornsum: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'vornsum --"), std::string::npos) << r.err;
  }
}

TEST(VornsumUsage, HelpAndVersion) {
  Scratch s;
  const Result help = vornsum({"--help"}, s.dir());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: vornsum [OPTION]... [FILE]...", 0), 0u);
  for (const char *option : {"--length", "--width", "--dm12", "--backend",
                             "--list-backends", "--tag", "--check", "--jobs",
                             "--quiet", "--status", "--strict", "--warn",
                             "--ignore-missing", "--binary", "--text", "--zero"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const Result version = vornsum({"--version"}, s.dir());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vornsum (Vorn) ", 0), 0u);
}

// Output that cannot be written (a full device, or standard output closed)
// is an error in every mode, --help and --version included: status 1 and
// one message, as the other checksum tools do.
TEST(VornsumUsage, WriteErrorsFailInEveryMode) {
  Scratch s;
  writeFile(s / "a", "alpha");
  writeFile(s / "SUMS", digestOf({1280, false, 512}, "alpha") + "  a\n");
  struct Sink {
    Redirect redirect;
    const char *reason;
  };
  const Sink sinks[] = {{{1, "/dev/full"}, "No space left on device"},
                        {{1, nullptr}, "Bad file descriptor"}};
  const std::vector<std::string> modes[] = {
      {"--help"}, {"--version"}, {"--list-backends"}, {"a"}, {"-c", "SUMS"}};
  for (const Sink &sink : sinks)
    for (const auto &args : modes) {
      const Result r = vornsum(args, s.dir(), "", {}, {}, {sink.redirect});
      EXPECT_EQ(r.status, 1) << args[0] << " " << sink.reason;
      EXPECT_EQ(r.err, "vornsum: write error: "s + sink.reason + "\n")
          << args[0];
    }
}

// ---- check mode ---------------------------------------------------------------

// Files a, b and c and the directory adir exist; "gone" does not.
class VornsumCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(s / "a", "alpha");
    writeFile(s / "b", std::string(5000, 'b'));
    writeFile(s / "c", "");
    fs::create_directory(s / "adir");
  }
  std::string line(const std::string &name, const Algo &algo,
                   const std::string &content) {
    return digestOf(algo, content) + "  " + name + "\n";
  }
  std::string tagged(const std::string &name, const Algo &algo,
                     const std::string &content) {
    return tagOf(algo) + " (" + name + ") = " + digestOf(algo, content) + "\n";
  }
  std::string badLine(const std::string &name) {
    std::string l = line(name, {1280, false, 512}, "alpha");
    l[0] = l[0] == '0' ? '1' : '0';
    return l;
  }

  // A list, the options it is checked with, and what vornsum must do.
  struct ListCase {
    const char *what;
    std::string list;
    std::vector<std::string> options;
    int status;
    std::string out, err;
  };
  // Checks each case's list, written to SUMS.
  void checkLists(std::span<const ListCase> cases) {
    for (const ListCase &c : cases) {
      writeFile(s / "SUMS", c.list);
      const Result r = vornsum(
          std::vector<std::string>{"-c", "SUMS"} + c.options, s.dir());
      EXPECT_EQ(r.status, c.status) << c.what;
      EXPECT_EQ(r.out, c.out) << c.what;
      EXPECT_EQ(r.err, c.err) << c.what;
    }
  }

  const std::string kMismatch =
      "vornsum: WARNING: 1 computed checksum did NOT match\n";
  const std::string kUnreadSummary =
      "vornsum: WARNING: 1 listed file could not be read\n";
  const std::string kOneImproper =
      "vornsum: WARNING: 1 line is improperly formatted\n";
  // When an untagged VORN1280-512 line fails.
  const std::string kHint =
      "vornsum: untagged lines were checked as VORN1280-512; for VORN1280-DM12 "
      "check with --dm12, for VORN1536 check with -w 1536 (lines written with "
      "--tag name their algorithm)\n";
  Scratch s;
};

TEST_F(VornsumCheck, TableOfChecksumFiles) {
  const Algo a512{1280, false, 512}, a1024{1280, false, 1024},
      w768{1536, false, 768};
  const std::string b(5000, 'b');
  const std::string good = line("a", a512, "alpha") + line("c", a1024, "") +
                           tagged("b", w768, b) + tagged("a", a1024, "alpha");
  const std::string malformed =
      "# a comment\n\nnot a checksum line\n" + line("a", a512, "alpha") +
      "VORN1280-999 (a) = 00\n" +
      " \t\n" +  // only blanks
      line("c", a512, "");
  const std::string withBad = line("a", a512, "alpha") + badLine("c");
  const std::string withMissing = line("a", a512, "alpha") + line("gone", a512, "");
  const std::string onlyMissing = line("gone", a512, "");
  const std::string crlf = digestOf(a512, "alpha") + "  a\r\n" +
                           tagOf(w768) + " (b) = " + digestOf(w768, b) + "\r\n";
  const std::string onlyJunk = "junk\n\n";
  // The forms the other checksum tools also accept, and NUL bytes, which end
  // the name. Untagged lines with a single blank and with a mark are in
  // separate lists, which do not mix them.
  const std::string hexA = digestOf(a512, "alpha");
  const std::string otherForms =
      "VORN1280-512(a)=" + hexA + "\n" + "VORN1280-512 (a)= " + hexA + "\n" +
      "VORN1280-512(a) =\t" + hexA + "\n" + hexA + " a\n" + hexA + "\ta\n" +
      "VORN1280-512 (a\0x) = "s + hexA + "\n";
  const std::string otherMarks =
      hexA + " *a\n" + hexA + "\t*a\n" + hexA + "\t a\n" + hexA + "  a\0junk\n"s;
  const std::string stillImproper =
      "VORN1280-512  (a) = " + hexA + "\n" + "VORN1280-512\t(a) = " + hexA +
      "\n" + "VORN1280-512 (a) = " + hexA + " \n" + line("a", a512, "alpha");
  const std::string nulMissing = digestOf(a512, "") + "  gone\0x\n"s;
  const std::string lastWins = line("a", a512, "alpha") + "junk\n" + badLine("c");

  const std::string kUnread =
      "vornsum: gone: No such file or directory\n";
  const std::string kImproper = "vornsum: WARNING: 3 lines are improperly formatted\n";

  const ListCase cases[] = {
      {"good, both forms", good, {}, 0, "a: OK\nc: OK\nb: OK\na: OK\n", ""},
      {"good, quiet", good, {"--quiet"}, 0, "", ""},
      {"good, status", good, {"--status"}, 0, "", ""},
      {"good, strict", good, {"--strict"}, 0, "a: OK\nc: OK\nb: OK\na: OK\n", ""},
      {"crlf lines", crlf, {}, 0, "a: OK\nb: OK\n", ""},
      {"bad digest", withBad, {}, 1, "a: OK\nc: FAILED\n", kMismatch + kHint},
      {"bad digest, quiet", withBad, {"--quiet"}, 1, "c: FAILED\n",
       kMismatch + kHint},
      // Only an untagged line that fails gets the hint.
      {"bad tagged digest", tagged("a", a512, "beta"), {}, 1, "a: FAILED\n",
       kMismatch},
      {"bad digest, status", withBad, {"--status"}, 1, "", ""},
      {"missing file", withMissing, {}, 1,
       "a: OK\ngone: FAILED open or read\n", kUnread + kUnreadSummary},
      {"missing file, status", withMissing, {"--status"}, 1, "", kUnread},
      {"missing file, ignored", withMissing, {"--ignore-missing"}, 0, "a: OK\n", ""},
      // Only files that do not exist are ignored.
      {"directory, ignore missing", line("adir", a512, ""), {"--ignore-missing"},
       1, "adir: FAILED open or read\n",
       "vornsum: adir: Is a directory\n" + kUnreadSummary +
           "vornsum: SUMS: no file was verified\n"},
      {"only missing, ignored", onlyMissing, {"--ignore-missing"}, 1, "",
       "vornsum: SUMS: no file was verified\n"},
      {"malformed lines", malformed, {}, 0, "a: OK\nc: OK\n", kImproper},
      {"malformed lines, strict", malformed, {"--strict"}, 1, "a: OK\nc: OK\n",
       kImproper},
      {"malformed lines, warn", malformed, {"--warn"}, 0, "a: OK\nc: OK\n",
       "vornsum: SUMS: 3: improperly formatted VORN checksum line\n"
       "vornsum: SUMS: 5: improperly formatted VORN checksum line\n"
       "vornsum: SUMS: 6: improperly formatted VORN checksum line\n" + kImproper},
      {"only blanks, strict", " \t\n" + line("a", a512, "alpha"), {"--strict"},
       1, "a: OK\n", kOneImproper},
      {"malformed lines, status", malformed, {"--status"}, 0, "", ""},
      {"other tools' forms", otherForms, {"--strict"}, 0,
       "a: OK\na: OK\na: OK\na: OK\na: OK\na: OK\n", ""},
      {"other tools' marks", otherMarks, {"--strict"}, 0,
       "a: OK\na: OK\na: OK\na: OK\n", ""},
      {"still improper", stillImproper, {"--warn"}, 0, "a: OK\n",
       "vornsum: SUMS: 1: improperly formatted VORN checksum line\n"
       "vornsum: SUMS: 2: improperly formatted VORN checksum line\n"
       "vornsum: SUMS: 3: improperly formatted VORN checksum line\n" + kImproper},
      {"a NUL ends the name", nulMissing, {}, 1, "gone: FAILED open or read\n",
       kUnread + kUnreadSummary},
      // Of --quiet, --status and --warn the last one counts.
      {"quiet, status", lastWins, {"--quiet", "--status"}, 1, "", ""},
      {"status, quiet", lastWins, {"--status", "--quiet"}, 1, "c: FAILED\n",
       kOneImproper + kMismatch + kHint},
      {"warn, quiet", lastWins, {"--warn", "--quiet"}, 1, "c: FAILED\n",
       kOneImproper + kMismatch + kHint},
      {"status, warn", lastWins, {"--status", "--warn"}, 1, "a: OK\nc: FAILED\n",
       "vornsum: SUMS: 2: improperly formatted VORN checksum line\n" +
           kOneImproper + kMismatch + kHint},
      {"quiet, warn", lastWins, {"--quiet", "--warn"}, 1, "a: OK\nc: FAILED\n",
       "vornsum: SUMS: 2: improperly formatted VORN checksum line\n" +
           kOneImproper + kMismatch + kHint},
      {"warn, status", lastWins, {"--warn", "--status"}, 1, "", ""},
      {"no proper line", onlyJunk, {"--status"}, 1, "",
       "vornsum: SUMS: no properly formatted checksum lines found\n"},
      // With a length given, lines of other lengths are improper.
      {"length given", good, {"-l", "1024"}, 0, "c: OK\na: OK\n",
       "vornsum: WARNING: 2 lines are improperly formatted\n"},
  };
  checkLists(cases);
}

// Untagged lines with a single blank ("HEX NAME") and with a blank and a
// mark ("HEX  NAME", "HEX *NAME") do not mix in one list, as with other
// checksum tools: the first untagged line decides. In a list of the first
// form, a space or '*' after the blank starts the name (here " a", a file
// that is not a); in a list of the second form, a line without the mark is
// improperly formatted. Tagged lines and lines of another length decide
// nothing, and each list decides for itself.
TEST_F(VornsumCheck, UntaggedFormsDoNotMix) {
  writeFile(s / " a", "not alpha");
  const Algo a512{1280, false, 512}, a1024{1280, false, 1024};
  const std::string hexA = digestOf(a512, "alpha");
  const std::string kFailed = kMismatch + kHint;
  const std::string kLine2 = "vornsum: SUMS: 2: improperly formatted VORN checksum line\n";
  const ListCase cases[] = {
      {"one space, then two", hexA + " a\n" + hexA + "  a\n", {}, 1,
       "a: OK\n a: FAILED\n", kFailed},
      {"a tab, then two spaces", hexA + "\ta\n" + hexA + "  a\n", {}, 1,
       "a: OK\n a: FAILED\n", kFailed},
      {"two spaces, then one", hexA + "  a\n" + hexA + " a\n", {"--warn"}, 0,
       "a: OK\n", kLine2 + kOneImproper},
      {"one space, then a mark", hexA + " a\n" + hexA + " *a\n", {}, 1,
       "a: OK\n*a: FAILED open or read\n",
       "vornsum: '*a': No such file or directory\n" + kUnreadSummary},
      {"a mark, then one space", hexA + " *a\n" + hexA + " a\n", {"--strict"},
       1, "a: OK\n", kOneImproper},
      {"a name with a leading space", hexA + " a\n" +
       digestOf(a512, "not alpha") + "  a\n", {"--strict"}, 0,
       "a: OK\n a: OK\n", ""},
      {"a lone mark is a name", hexA + " *\n" + hexA + " a\n", {}, 1,
       "*: FAILED open or read\na: OK\n",
       "vornsum: '*': No such file or directory\n" + kUnreadSummary},
      {"tagged lines decide nothing", tagged("a", a512, "alpha") + hexA +
       "  a\n" + hexA + " a\n", {"--warn"}, 0, "a: OK\na: OK\n",
       "vornsum: SUMS: 3: improperly formatted VORN checksum line\n" + kOneImproper},
      {"another length decides nothing", hexA + " a\n" +
       digestOf(a1024, "alpha") + "  a\n", {"-l", "1024", "--warn"}, 0,
       "a: OK\n", "vornsum: SUMS: 1: improperly formatted VORN checksum line\n" +
       kOneImproper},
  };
  checkLists(cases);

  writeFile(s / "ONE", hexA + " a\n");
  writeFile(s / "TWO", hexA + "  a\n");
  const Result both = vornsum({"-c", "--strict", "ONE", "TWO", "ONE"}, s.dir());
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, "a: OK\na: OK\na: OK\n");
}

// Untagged lines take their width and step from the options; several lists
// are each summed up; a list can come from standard input.
TEST_F(VornsumCheck, WidthOfUntaggedLinesListsAndStandardInput) {
  const Algo w512{1536, false, 512};
  writeFile(s / "W1536", line("a", w512, "alpha"));
  const Result wide = vornsum({"-c", "-w", "1536", "W1536"}, s.dir());
  EXPECT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(wide.out, "a: OK\n");
  // Checked as VORN1280-512, the line fails, with a hint at the end.
  const Result narrow = vornsum({"-c", "W1536"}, s.dir());
  EXPECT_EQ(narrow.status, 1);
  EXPECT_EQ(narrow.out, "a: FAILED\n");
  EXPECT_EQ(narrow.err,
            "vornsum: WARNING: 1 computed checksum did NOT match\n"
            "vornsum: untagged lines were checked as VORN1280-512; for "
            "VORN1280-DM12 check with --dm12, for VORN1536 check with -w 1536 "
            "(lines written with --tag name their algorithm)\n");

  writeFile(s / "BAD", badLine("a"));
  const Result two = vornsum({"-c", "-w", "1536", "BAD", "W1536", "NOLIST"}, s.dir());
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.out, "a: FAILED\na: OK\n");
  EXPECT_EQ(two.err,
            "vornsum: WARNING: 1 computed checksum did NOT match\n"
            "vornsum: NOLIST: No such file or directory\n"
            "vornsum: untagged lines were checked as VORN1536-512; for "
            "VORN1280 check with -w 1280, for VORN1280-DM12 check with --dm12 "
            "(lines written with --tag name their algorithm)\n");

  const Result piped = vornsum({"-c", "-w", "1536"}, s.dir(), line("a", w512, "alpha"));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "a: OK\n");
  const Result junk = vornsum({"-c", "-"}, s.dir(), "junk\n");
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(junk.err,
            "vornsum: 'standard input': no properly formatted checksum lines "
            "found\n");

  // A list read from standard input cannot check standard input, which it
  // has used up: the line is improper.
  const std::string empty = line("-", {1280, false, 512}, "");
  const Result self = vornsum({"-c"}, s.dir(), empty);
  EXPECT_EQ(self.status, 1);
  EXPECT_EQ(self.out, "");
  EXPECT_EQ(self.err, junk.err);
  const Result selfAndA = vornsum({"-c", "--warn", "-"}, s.dir(),
                                  empty + line("a", {1280, false, 512}, "alpha"));
  EXPECT_EQ(selfAndA.status, 0);
  EXPECT_EQ(selfAndA.out, "a: OK\n");
  EXPECT_EQ(selfAndA.err,
            "vornsum: 'standard input': 1: improperly formatted VORN checksum "
            "line\nvornsum: WARNING: 1 line is improperly formatted\n");
}

// The output of vornsum checks out for every algorithm, in both forms.
TEST_F(VornsumCheck, RoundTripsEveryAlgorithm) {
  for (const Algo &a : kEdmcAlgorithms) {
    for (bool tag : {false, true}) {
      std::vector<std::string> args = algoArgs(a);
      if (tag) args.push_back("--tag");
      args.insert(args.end(), {"a", "b", "c"});
      const Result sums = vornsum(args, s.dir());
      ASSERT_EQ(sums.status, 0);
      writeFile(s / "SUMS", sums.out);
      const Result check = vornsum({"-c", "-w", std::to_string(a.width), "SUMS"},
                                s.dir());
      EXPECT_EQ(check.status, 0) << tagOf(a) << " " << tag << check.err;
      EXPECT_EQ(check.out, "a: OK\nb: OK\nc: OK\n");
    }
  }
}

// ---- libraries ------------------------------------------------------------------

TEST(VornsumBackends, ListShowsEveryLibraryAndTheAutomaticChoice) {
  Scratch s;
  const Result r = vornsum({"--list-backends"}, s.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string libDir =
      fs::path(libraryInfo("vorn1280_plain").path).parent_path().string();
  EXPECT_NE(r.out.find("loaded from " + libDir + "\n"), std::string::npos)
      << r.out;
  for (const char *name :
       {"vorn1280_plain", "vorn1280_avx2", "vorn1280_avx2_fused",
        "vorn1280_avx2_rounds", "vorn1536_plain", "vorn1536_avx2",
        "vorn1536_avx2_gen"})
    EXPECT_NE(r.out.find(std::string(name) + " "), std::string::npos) << name;
  for (const auto &d : libraries()) {
    if (d.testOnly) continue;
    const size_t at = r.out.find(std::string(d.name) + " ");
    ASSERT_NE(at, std::string::npos);
    const std::string row = r.out.substr(at, r.out.find('\n', at) - at);
    if (runnable(d))
      EXPECT_NE(row.find(" ready"), std::string::npos) << row;
    else
      EXPECT_NE(row.find("cannot run"), std::string::npos) << row;
  }
  EXPECT_NE(r.out.find("AUTO PICKS"), std::string::npos);
}

// A copy of libvorn alone, or with some of the libraries, in a directory of
// its own; vornsum loads it through LD_LIBRARY_PATH.
class LibvornCopy {
 public:
  explicit LibvornCopy(const std::vector<std::string> &libraries) {
    const std::string so = ".so." + std::string(VORN_SOVERSION);
    fs::copy_file(VORN_LIBVORN_PATH, lib_ / ("libvorn" + so));
    for (const auto &name : libraries)
      fs::copy_file(libraryInfo(name).path, lib_ / ("lib" + name + so));
  }
  std::string dir() const { return lib_.dir().string(); }
  std::map<std::string, std::string> env() const {
    return {{"LD_LIBRARY_PATH", dir()}};
  }

 private:
  Scratch lib_;
};

// With no library that can run, --list-backends fails and says why.
TEST(VornsumBackends, ListFailsWhenNothingCanBeHashed) {
  Scratch s;
  const LibvornCopy alone({});
  const Result r = vornsum({"--list-backends"}, s.dir(), "", alone.env());
  ASSERT_NE(r.out.find("loaded from " + alone.dir() + "\n"), std::string::npos)
      << "the copy of libvorn was not the one loaded:\n" << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vornsum: no library that this processor can run is "
                   "installed in " + alone.dir() + ", so nothing can be hashed\n");

  const LibvornCopy one({"vorn1280_plain"});
  const Result some = vornsum({"--list-backends"}, s.dir(), "", one.env());
  EXPECT_EQ(some.status, 0) << some.err;
}

// In check mode a library that is missing is one error, however many lines
// need it; lines of the other algorithms are still checked.
TEST(VornsumBackends, MissingLibraryIsOneErrorWhenChecking) {
  Scratch s;
  writeFile(s / "a", "alpha");
  const LibvornCopy one({"vorn1280_plain"});
  const Algo narrow{1280, false, 512}, wide{1536, false, 512};
  writeFile(s / "SUMS",
            tagOf(wide) + " (a) = " + digestOf(wide, "alpha") + "\n" +
                digestOf(narrow, "alpha") + "  a\n" + tagOf(wide) +
                " (a) = " + digestOf(wide, "alpha") + "\n");
  const Result r = vornsum({"-c", "SUMS"}, s.dir(), "", one.env());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a: OK\n");
  EXPECT_EQ(r.err.rfind("vornsum: no usable library for VORN1536", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("vorn1536_plain is not installed"), std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A libvorn in a directory that holds only vorn1280_plain hashes with it and
// finds no other library, although the current directory and the library
// search path hold them all.
TEST(VornsumBackends, LibrariesComeOnlyFromLibvornsDirectory) {
  Scratch s;
  const std::string so = ".so." + std::string(VORN_SOVERSION);
  fs::copy_file(VORN_LIBVORN_PATH, s / ("libvorn" + so));
  fs::copy_file(libraryInfo("vorn1280_plain").path,
                s / ("libvorn1280_plain" + so));
  const fs::path buildLib =
      fs::path(libraryInfo("vorn1536_plain").path).parent_path();
  const std::map<std::string, std::string> env = {
      {"LD_LIBRARY_PATH", s.dir().string() + ":" + buildLib.string()}};

  const Result list = vornsum({"--list-backends"}, buildLib, "", env);
  ASSERT_NE(list.out.find("loaded from " + s.dir().string() + "\n"),
            std::string::npos)
      << "the copy of libvorn was not the one loaded:\n" << list.out;

  const Result wide = vornsum({"-w", "1536"}, buildLib, "abc", env);
  EXPECT_EQ(wide.status, 1);
  EXPECT_EQ(wide.out, "");
  EXPECT_NE(wide.err.find("vorn1536_plain is not installed"), std::string::npos)
      << wide.err;
  EXPECT_NE(wide.err.find(s.dir().string()), std::string::npos) << wide.err;

  const Result narrow = vornsum({}, buildLib, "abc", env);
  EXPECT_EQ(narrow.status, 0) << narrow.err;
  EXPECT_EQ(narrow.out, digestOf({1280, false, 512}, "abc") + "  -\n");
}

// VORN_CPU reaches vornsum through libvorn: with AVX2 and AVX-512 hidden the
// list shows them hidden and the portable libraries picked, the digests are
// unchanged, and a malformed value stops hashing with a message naming it.
TEST(VornsumBackends, FeatureMaskFromTheEnvironment) {
  Scratch s;
  const std::map<std::string, std::string> portable = {
      {"VORN_CPU", "-avx2,-avx512"}};
  const Result list = vornsum({"--list-backends"}, s.dir(), "", portable);
  EXPECT_EQ(list.status, 0) << list.err;
  if (cpuHasAvx2())
    EXPECT_NE(list.out.find("avx2 (hidden by VORN_CPU)"), std::string::npos)
        << list.out;
  EXPECT_NE(list.out.find("\nVORN1280               vorn1280_plain\n"),
            std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\nVORN1536               vorn1536_plain\n"),
            std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\nVORN1280-DM12          vorn1280_plain_dm12\n"),
            std::string::npos) << list.out;
  std::vector<Algo> all(std::begin(kEdmcAlgorithms), std::end(kEdmcAlgorithms));
  for (int bits : {512, 768, 1024}) all.push_back({1280, true, bits});
  for (const Algo &a : all) {
    const Result r = vornsum(algoArgs(a), s.dir(), "abc", portable);
    EXPECT_EQ(r.status, 0) << tagOf(a) << r.err;
    EXPECT_EQ(r.out, digestOf(a, "abc") + "  -\n") << tagOf(a);
  }
  // A library named explicitly that needs a hidden feature is refused.
  const Result named =
      vornsum({"--backend=vorn1280_avx2"}, s.dir(), "abc", portable);
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, "");
  EXPECT_NE(named.err.find("needs avx2, which VORN_CPU hides"),
            std::string::npos) << named.err;

  for (const char *mask : {"-avx3", "+avx2", "-avx2;-avx512"}) {
    const std::map<std::string, std::string> env = {{"VORN_CPU", mask}};
    const Result r = vornsum({}, s.dir(), "abc", env);
    EXPECT_EQ(r.status, 1) << mask;
    EXPECT_EQ(r.out, "") << mask;
    EXPECT_NE(r.err.find(std::string("VORN_CPU=\"") + mask + "\" is malformed"),
              std::string::npos) << r.err;
    const Result l = vornsum({"--list-backends"}, s.dir(), "", env);
    EXPECT_EQ(l.status, 1) << mask;
    EXPECT_NE(l.out.find("No library is used: VORN_CPU="), std::string::npos)
        << l.out;
  }
  const Result help = vornsum({"--help"}, s.dir());
  EXPECT_NE(help.out.find("VORN_CPU=-avx2,-avx512"), std::string::npos);
}

}  // namespace
}  // namespace vorn::test
