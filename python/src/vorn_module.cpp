// vorn._vorn: the Python binding of libvorn. Hash objects with the hashlib
// interface over libvorn's streaming contexts, one-shot and batch hashing,
// files hashed through the multi-buffer manager, and the algorithm and
// backend tables. The pure-Python package `vorn`
// builds its public functions on these.
//
// Buffers are read in place through the buffer protocol, and the GIL is
// released while long inputs are hashed. Each hash object carries a mutex,
// so that threads sharing one object never use its context at the same time.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vorn/vorn.h"

namespace py = pybind11;

namespace {

// Inputs at least this long are hashed with the GIL released; below it the
// cost of releasing and taking the GIL again outweighs the hashing.
constexpr size_t kReleaseGilBytes = 4096;

py::handle gBackendError;  // vorn.BackendError, owned by the module

// A missing or unusable library (or anything else libvorn reports that is not
// the caller's mistake): BackendError with libvorn's text and status code.
[[noreturn]] void raiseBackendError(int status, const std::string &text) {
  py::object error = gBackendError(text);
  error.attr("status") = status;
  PyErr_SetObject(gBackendError.ptr(), error.ptr());
  throw py::error_already_set();
}

std::string lastError(int status) {
  std::string text = vorn_last_error();
  return text.empty() ? vorn_strerror(status) : text;
}

// The hashlib-style name of an algorithm: its table name in lower case.
std::string lowerName(const vorn_algorithm &a) {
  std::string name = a.name;
  for (char &c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

std::string knownAlgorithms() {
  std::string list;
  for (size_t i = 0; i < vorn_algorithm_count(); ++i)
    list += (i != 0 ? ", " : "") + lowerName(*vorn_algorithm_at(i));
  return list;
}

std::string knownBackends() {
  std::string list = "auto";
  for (size_t i = 0; i < vorn_backend_count(); ++i) {
    vorn_backend_info info;
    if (vorn_backend_describe(i, &info) == VORN_OK)
      list += std::string(", ") + info.name;
  }
  return list;
}

const vorn_algorithm &findAlgorithm(const std::string &name) {
  const vorn_algorithm *a = vorn_algorithm_find(name.c_str());
  if (a == nullptr || name.find('\0') != std::string::npos)
    throw py::value_error("unknown algorithm '" + name + "' (known: " +
                          knownAlgorithms() + ")");
  return *a;
}

// The library for an algorithm: the automatic choice for None or "auto", or
// the named one. A name that no backend has, or one that computes another
// algorithm, is the caller's mistake (ValueError); a library that is missing
// or cannot run here is a BackendError.
const vorn_backend *openBackend(const vorn_algorithm &a,
                                const std::optional<std::string> &name) {
  if (name && name->find('\0') != std::string::npos)
    throw py::value_error("backend name holds a NUL character");
  const vorn_backend *backend = nullptr;
  const int status =
      vorn_backend_open(a.width, a.step, name ? name->c_str() : nullptr, &backend);
  if (status == VORN_OK) return backend;
  const std::string text = lastError(status);
  if (status == VORN_ERR_UNKNOWN)
    throw py::value_error(text + " (known: " + knownBackends() + ")");
  if (status == VORN_ERR_MISMATCH || status == VORN_ERR_ARGUMENT)
    throw py::value_error(text);
  raiseBackendError(status, text);
}

// A contiguous read-only view of any object with the buffer protocol, held
// (and the object kept from resizing) until it is destroyed. Create and
// destroy it with the GIL held.
class Buffer {
 public:
  explicit Buffer(py::handle object) {
    if (PyUnicode_Check(object.ptr()))
      throw py::type_error("Strings must be encoded before hashing");
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
      throw py::error_already_set();
  }
  ~Buffer() { PyBuffer_Release(&view_); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;

  const void *data() const { return view_.buf; }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
};

void check(int status) {
  if (status != VORN_OK) raiseBackendError(status, lastError(status));
}

py::bytes toBytes(const unsigned char *data, size_t size) {
  return py::bytes(reinterpret_cast<const char *>(data), size);
}

// An integer argument as the caller gave it, converted by integerValue: a
// value out of range is the caller's ValueError, not pybind11's TypeError
// about incompatible arguments.
struct Integer {
  py::handle object;
};

// An integer argument's value, or the sign of one beyond long long
// (`overflow` -1 or +1); TypeError, in Python's words, for what is not an
// integer.
struct IntegerValue {
  long long value;
  int overflow;

  bool negative() const { return overflow < 0 || (overflow == 0 && value < 0); }
  bool within(long long low, long long high) const {
    return overflow == 0 && value >= low && value <= high;
  }
};

IntegerValue integerValue(Integer argument) {
  const auto index =
      py::reinterpret_steal<py::object>(PyNumber_Index(argument.object.ptr()));
  if (!index) throw py::error_already_set();
  IntegerValue v{};
  v.value = PyLong_AsLongLongAndOverflow(index.ptr(), &v.overflow);
  if (v.value == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

std::string shown(Integer argument) { return py::str(argument.object); }

// ---- hash objects ----------------------------------------------------------

class Hash {
 public:
  Hash(const vorn_algorithm &algorithm, const vorn_backend *backend)
      : algorithm_(&algorithm), backend_(backend) {
    check(vorn_init(&ctx_, backend, algorithm.digest_bits));
  }

  // A copy of another object's state (the other's mutex held by the caller).
  Hash(const Hash &other, const vorn_ctx &ctx)
      : algorithm_(other.algorithm_), backend_(other.backend_), ctx_(ctx) {}

  void update(py::handle data) {
    Buffer buffer(data);
    int status;
    if (buffer.size() >= kReleaseGilBytes) {
      py::gil_scoped_release released;
      std::lock_guard lock(mutex_);
      status = vorn_update(&ctx_, buffer.data(), buffer.size());
    } else {
      Locked lock(mutex_);
      status = vorn_update(&ctx_, buffer.data(), buffer.size());
    }
    check(status);
  }

  py::bytes digest() const { return finish(0, 0); }

  py::str hexdigest() const {
    static const char kHex[] = "0123456789abcdef";
    const std::string raw = digest();
    std::string hex(2 * raw.size(), '0');
    for (size_t i = 0; i < raw.size(); ++i) {
      const auto byte = static_cast<unsigned char>(raw[i]);
      hex[2 * i] = kHex[byte >> 4];
      hex[2 * i + 1] = kHex[byte & 15];
    }
    return hex;
  }

  py::bytes digestBits(Integer last, Integer bits) const {
    const IntegerValue lastValue = integerValue(last), bitsValue = integerValue(bits);
    if (!bitsValue.within(0, 7))
      throw py::value_error("a trailing partial byte has 0 to 7 bits, not " +
                            shown(bits));
    if (!lastValue.within(0, 255))
      throw py::value_error("the trailing partial byte must be in 0..255, not " +
                            shown(last));
    return finish(static_cast<unsigned char>(lastValue.value),
                  static_cast<unsigned>(bitsValue.value));
  }

  std::unique_ptr<Hash> copy() const {
    Locked lock(mutex_);
    return std::make_unique<Hash>(*this, ctx_);
  }

  std::string name() const { return lowerName(*algorithm_); }
  size_t digestSize() const { return static_cast<size_t>(algorithm_->digest_bits) / 8; }
  size_t blockSize() const { return algorithm_->block_size; }
  std::string backend() const { return vorn_backend_name(backend_); }

 private:
  // Takes the mutex; when another thread holds it, waits with the GIL
  // released, so that a thread never blocks on the mutex holding the GIL.
  class Locked {
   public:
    explicit Locked(std::mutex &mutex) : mutex_(mutex) {
      if (!mutex_.try_lock()) {
        py::gil_scoped_release released;
        mutex_.lock();
      }
    }
    ~Locked() { mutex_.unlock(); }

   private:
    std::mutex &mutex_;
  };

  // The digest of the data so far (and of `bits` bits of `last`); the
  // object's context stays open for more data.
  py::bytes finish(unsigned char last, unsigned bits) const {
    vorn_ctx ctx;
    {
      Locked lock(mutex_);
      ctx = ctx_;
    }
    unsigned char digest[VORN_CTX_SIZE];
    check(vorn_final_bits(&ctx, last, bits, digest));
    return toBytes(digest, digestSize());
  }

  const vorn_algorithm *algorithm_;
  const vorn_backend *backend_;
  vorn_ctx ctx_;
  mutable std::mutex mutex_;
};

// The `self` of a method of Hash: any vorn.Hash object, initialised or not,
// loaded without reaching the Hash inside (see liveHash).
struct HashSelf {
  py::handle object;
};

}  // namespace

namespace pybind11::detail {
// An integer argument, shown as int, loaded as it is and converted when
// used (see integerValue).
template <>
struct type_caster<Integer> {
  PYBIND11_TYPE_CASTER(Integer, const_name("int"));
  bool load(handle source, bool) {
    value.object = source;
    return true;
  }
  static handle cast(const Integer &integer, return_value_policy, handle) {
    return integer.object.inc_ref();
  }
};

template <>
struct type_caster<HashSelf> {
  PYBIND11_TYPE_CASTER(HashSelf, const_name("vorn._vorn.Hash"));
  bool load(handle source, bool) {
    if (!isinstance<Hash>(source)) return false;
    value.object = source;
    return true;
  }
  static handle cast(const HashSelf &self, return_value_policy, handle) {
    return self.object.inc_ref();
  }
};
}  // namespace pybind11::detail

namespace {

// The Hash behind the `self` of a method, checked. Hash.__new__ alone makes
// an object whose __init__ never ran and which holds no Hash: every use of
// it is a TypeError, as hashlib's types refuse to make one at all.
Hash *heldHash(HashSelf self) {
  auto *instance = reinterpret_cast<py::detail::instance *>(self.object.ptr());
  const auto held =
      instance->get_value_and_holder(py::detail::get_type_info(typeid(Hash)));
  return held.holder_constructed() ? held.value_ptr<Hash>() : nullptr;
}

Hash &liveHash(HashSelf self) {
  Hash *hash = heldHash(self);
  if (hash == nullptr)
    throw py::type_error(
        "the vorn.Hash object is not initialised: make hash objects with "
        "vorn.new(name) or vorn.Hash(name)");
  return *hash;
}

// A member function of Hash as a method that checks its object first.
template <typename R, typename... A>
auto onLive(R (Hash::*member)(A...) const) {
  return [member](HashSelf self, A... args) -> R {
    return (liveHash(self).*member)(args...);
  };
}
template <typename R, typename... A>
auto onLive(R (Hash::*member)(A...)) {
  return [member](HashSelf self, A... args) -> R {
    return (liveHash(self).*member)(args...);
  };
}

// A new hash object fed `data`, which hashlib's constructors call `string`
// (either name, not both). Vorn is fit for security whatever the caller
// says: `usedforsecurity` is taken, as hashlib takes it, and ignored.
std::unique_ptr<Hash> newHash(const std::string &name, py::handle data,
                              const std::optional<std::string> &backend,
                              bool /*usedforsecurity*/, py::handle string) {
  if (!string.is_none()) {
    if (!PyBytes_CheckExact(data.ptr()) || PyBytes_GET_SIZE(data.ptr()) != 0)
      throw py::type_error("the data was given twice, as 'data' and as 'string'");
    data = string;
  }
  const vorn_algorithm &a = findAlgorithm(name);
  auto hash = std::make_unique<Hash>(a, openBackend(a, backend));
  hash->update(data);
  return hash;
}

// ---- one shot and batches --------------------------------------------------

// The library's own one-shot hash of the first `bits` bits of `data` (all of
// it when bits is None).
py::bytes oneShot(const std::string &name, py::handle data,
                  std::optional<Integer> bits,
                  const std::optional<std::string> &backendName) {
  const vorn_algorithm &a = findAlgorithm(name);
  const vorn_backend *backend = openBackend(a, backendName);
  Buffer buffer(data);
  const uint64_t available = static_cast<uint64_t>(buffer.size());
  uint64_t messageBits = available * 8;
  if (bits) {
    const IntegerValue wanted = integerValue(*bits);
    if (wanted.negative())
      throw py::value_error("the number of bits cannot be negative: " + shown(*bits));
    const auto value = static_cast<uint64_t>(wanted.value);
    if (wanted.overflow != 0 || value / 8 + (value % 8 != 0) > available)
      throw py::value_error(shown(*bits) + " bits asked for, but the data holds " +
                            std::to_string(available) + " bytes");
    messageBits = value;
  }
  unsigned char digest[VORN_CTX_SIZE];
  int status;
  {
    std::optional<py::gil_scoped_release> released;
    if (buffer.size() >= kReleaseGilBytes) released.emplace();
    status = vorn_hash(backend, a.digest_bits, buffer.data(), messageBits, digest);
  }
  check(status);
  return toBytes(digest, static_cast<size_t>(a.digest_bits) / 8);
}

// The digests of many buffers through libvorn's batch hash, with the GIL
// released for the whole batch.
py::list hashMany(const std::string &name, py::iterable buffers,
                  const std::optional<std::string> &backendName) {
  const vorn_algorithm &a = findAlgorithm(name);
  const vorn_backend *backend = openBackend(a, backendName);
  std::vector<std::unique_ptr<Buffer>> views;
  for (py::handle item : buffers) views.push_back(std::make_unique<Buffer>(item));
  std::vector<const void *> messages(views.size());
  std::vector<size_t> lengths(views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    messages[i] = views[i]->data();
    lengths[i] = views[i]->size();
  }

  const size_t digestBytes = static_cast<size_t>(a.digest_bits) / 8;
  std::vector<unsigned char> digests(views.size() * digestBytes);
  int status;
  {
    py::gil_scoped_release released;
    status = vorn_hash_many(backend, a.digest_bits, views.size(),
                            messages.data(), lengths.data(), digests.data());
  }
  check(status);
  py::list out;
  for (size_t i = 0; i < views.size(); ++i)
    out.append(toBytes(digests.data() + i * digestBytes, digestBytes));
  return out;
}

// ---- files through the lanes -----------------------------------------------

// Files are read in pieces of this size, one buffer per lane, small enough
// that the lanes' pieces stay in the processor's cache between the read that
// copies them there and the hashing.
constexpr size_t kFileChunk = 128 * 1024;
constexpr int kFileLanes = 8;

// One file being read: its descriptor, its place in the results, its
// stream in the multi-buffer manager and the buffer of its current piece.
struct FileStream {
  int fd = -1;
  size_t index = 0;
  bool started = false;  // a piece has gone to the manager
  bool last = false;     // the piece in the manager ends the file
  unsigned char *chunk = nullptr;
  vorn_mb_job job{};
};

// Reads into the buffer until it is full or the file ends; the bytes read,
// or -1 with errno set.
ssize_t readPiece(int fd, unsigned char *buffer, size_t size) {
  size_t held = 0;
  while (held < size) {
    const ssize_t n = read(fd, buffer + held, size - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return held != 0 ? static_cast<ssize_t>(held) : -1;
    if (n == 0) break;
    held += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(held);
}

// The digests of the files at the paths, in order: each file is opened and
// read to its end here, in pieces, eight files at a time through libvorn's
// multi-buffer manager, with the GIL released throughout. A file that cannot
// be opened or read has the errno of the call that failed in its place (an
// int), and the others go on.
py::list hashFiles(const std::string &name, const std::vector<std::string> &paths,
                   const std::optional<std::string> &backendName) {
  const vorn_algorithm &a = findAlgorithm(name);
  const vorn_backend *backend = openBackend(a, backendName);
  for (const std::string &path : paths)
    if (path.find('\0') != std::string::npos)
      throw py::value_error("a path holds a NUL character");
  const size_t count = paths.size();
  const size_t digestBytes = static_cast<size_t>(a.digest_bits) / 8;
  std::vector<unsigned char> digests(count * digestBytes);
  std::vector<int> errors(count, 0);
  std::unique_ptr<unsigned char[]> buffers(new unsigned char[kFileLanes * kFileChunk]);
  auto mb = std::make_unique<vorn_mb>();
  int status = VORN_OK;
  {
    py::gil_scoped_release released;
    status = vorn_mb_init(mb.get(), backend, a.digest_bits);
    FileStream streams[kFileLanes];
    std::vector<FileStream *> ready;  // streams whose next piece is to be read
    size_t next = 0;
    // The next file that opens, in the stream; false when none is left.
    auto start = [&](FileStream &s) {
      while (next < count) {
        const size_t i = next++;
        const int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
          errors[i] = errno;
          continue;
        }
        s.fd = fd;
        s.index = i;
        s.started = s.last = false;
        return true;
      }
      return false;
    };
    auto finish = [&](FileStream &s) {
      close(s.fd);
      s.fd = -1;
      if (start(s)) ready.push_back(&s);
    };
    for (int k = 0; k < kFileLanes; ++k) {
      streams[k].chunk = buffers.get() + k * kFileChunk;
      if (status == VORN_OK && start(streams[k])) ready.push_back(&streams[k]);
    }
    // A job handed back: its file is done, or its next piece is wanted.
    auto handBack = [&](vorn_mb_job *done) {
      FileStream &s = *static_cast<FileStream *>(done->user);
      if (s.last)
        finish(s);
      else
        ready.push_back(&s);
    };
    while (status == VORN_OK) {
      while (!ready.empty() && status == VORN_OK) {
        FileStream &s = *ready.back();
        ready.pop_back();
        const ssize_t n = readPiece(s.fd, s.chunk, kFileChunk);
        if (n < 0) {
          errors[s.index] = errno;
          if (s.started) vorn_mb_job_cancel(&s.job);
          finish(s);
          continue;
        }
        s.job.data = s.chunk;
        s.job.len = static_cast<size_t>(n);
        s.last = n == 0;  // the end: an empty last piece
        s.job.flags = (s.started ? 0u : VORN_MB_FIRST) | (s.last ? VORN_MB_LAST : 0u);
        s.job.digest = digests.data() + s.index * digestBytes;
        s.job.user = &s;
        s.started = true;
        vorn_mb_job *done = nullptr;
        status = vorn_mb_submit(mb.get(), &s.job, &done);
        if (done != nullptr) handBack(done);
      }
      if (status != VORN_OK) break;
      vorn_mb_job *done = nullptr;
      status = vorn_mb_flush(mb.get(), &done);
      if (done == nullptr) break;  // the manager holds nothing: all done
      handBack(done);
    }
    for (FileStream &s : streams)
      if (s.fd >= 0) close(s.fd);
  }
  check(status);
  py::list out;
  for (size_t i = 0; i < count; ++i) {
    if (errors[i] != 0)
      out.append(py::int_(errors[i]));
    else
      out.append(toBytes(digests.data() + i * digestBytes, digestBytes));
  }
  return out;
}

// ---- tables ----------------------------------------------------------------

const char *stepName(int step) { return step == VORN_STEP_DM12 ? "DM12" : "EDMC"; }

// (name, tag, width, step, digest_size, block_size) for every algorithm, in
// libvorn's order.
py::list algorithms() {
  py::list out;
  for (size_t i = 0; i < vorn_algorithm_count(); ++i) {
    const vorn_algorithm &a = *vorn_algorithm_at(i);
    out.append(py::make_tuple(lowerName(a), a.name, a.width, stepName(a.step),
                              a.digest_bits / 8, a.block_size));
  }
  return out;
}

// The names of the VORN_CPU_ features in a mask ("avx2", "avx512").
py::list featureNames(unsigned mask) {
  py::list names;
  for (unsigned bit = 1; bit != 0; bit <<= 1)
    if ((mask & bit) != 0)
      if (const char *name = vorn_cpu_feature_name(bit)) names.append(name);
  return names;
}

// (name, width, step, needs, fused, error, lane_widths) for every library
// libvorn knows; needs lists the processor features it runs on, lane_widths
// the numbers of messages its kernels hash at once (vorn_backend_lane_widths).
// With `probe`, error is "" when the library can be used here and libvorn's
// reason otherwise; without, the libraries are not loaded and error is None.
py::list backends(bool probe) {
  py::list out;
  for (size_t i = 0; i < vorn_backend_count(); ++i) {
    vorn_backend_info info;
    if (vorn_backend_describe(i, &info) != VORN_OK) continue;
    py::object error = py::none();
    if (probe) {
      const int status = vorn_backend_probe(info.name);
      error = py::str(status == VORN_OK ? std::string() : lastError(status));
    }
    unsigned widths = 0;
    py::list lanes;
    if (vorn_backend_lane_widths(i, &widths) == VORN_OK)
      for (unsigned n = 2; n < 32; ++n)
        if ((widths >> n & 1) != 0) lanes.append(n);
    out.append(py::make_tuple(info.name, info.width, stepName(info.step),
                              featureNames(info.needs), info.fused != 0, error,
                              lanes));
  }
  return out;
}

// (detected, usable, error): the processor features this processor has, those
// libvorn goes by (less those VORN_CPU hides), and why VORN_CPU is refused.
py::tuple cpuFeatures() {
  unsigned detected = 0, usable = 0;
  const int status = vorn_cpu_features(&detected, &usable);
  return py::make_tuple(featureNames(detected), featureNames(usable),
                        status == VORN_OK ? std::string() : lastError(status));
}

// What the automatic choice picks for an algorithm: (backend, "") or
// (None, why nothing can be used).
py::tuple automaticChoice(const std::string &name) {
  const vorn_algorithm &a = findAlgorithm(name);
  const vorn_backend *backend = nullptr;
  const int status = vorn_backend_open(a.width, a.step, nullptr, &backend);
  if (status != VORN_OK) return py::make_tuple(py::none(), lastError(status));
  return py::make_tuple(vorn_backend_name(backend), "");
}

}  // namespace

PYBIND11_MODULE(_vorn, m) {
  m.doc() = "The binding of libvorn; use the package vorn.";

  auto backendError = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "vorn.BackendError",
      "A Vorn library is missing, cannot be loaded or cannot run on this "
      "processor. The message is libvorn's; `status` is its status code.",
      PyExc_RuntimeError, nullptr));
  if (!backendError) throw py::error_already_set();
  m.attr("BackendError") = backendError;
  gBackendError = backendError;

  m.attr("RELEASE_GIL_BYTES") = kReleaseGilBytes;
  m.attr("__version__") = VORN_PYTHON_VERSION;  // the project's version

  py::class_<Hash>(m, "Hash",
                   "A Vorn hash object, with the interface of hashlib's.")
      .def(py::init(&newHash), py::arg("name"), py::arg("data") = py::bytes(),
           py::kw_only(), py::arg("backend") = py::none(),
           py::arg("usedforsecurity") = true, py::arg("string") = py::none(),
           "Starts a digest of the algorithm `name` and feeds it `data` (or "
           "`string`, its name in hashlib). `backend` names the library; "
           "`usedforsecurity` is accepted as hashlib accepts it, and Vorn is "
           "fit for security either way.")
      .def("update", onLive(&Hash::update), py::arg("data"),
           "Feeds more data: any object with the buffer protocol, read in place.")
      .def("digest", onLive(&Hash::digest),
           "The digest of the data fed so far; more data may follow.")
      .def("hexdigest", onLive(&Hash::hexdigest),
           "The digest as lower-case hex digits.")
      .def("digest_bits", onLive(&Hash::digestBits), py::arg("last"), py::arg("bits"),
           "The digest of the data fed so far followed by the `bits` (0..7) "
           "most significant bits of the byte `last`: a digest of any string "
           "of bits. The object stays open, as with digest().")
      .def("copy", onLive(&Hash::copy), "An independent copy of the object's state.")
      .def_property_readonly("name", onLive(&Hash::name))
      .def_property_readonly("digest_size", onLive(&Hash::digestSize))
      .def_property_readonly("block_size", onLive(&Hash::blockSize))
      .def_property_readonly("backend", onLive(&Hash::backend),
                             "The library that computes this digest.")
      // The one use of an uninitialised object that works, so that
      // tracebacks and debuggers can show it.
      .def("__repr__", [](HashSelf self) -> std::string {
        const Hash *hash = heldHash(self);
        if (hash == nullptr) return "<vorn.Hash object, not initialised>";
        return "<" + hash->name() + " vorn.Hash object (" + hash->backend() + ")>";
      });

  m.def("one_shot", &oneShot, py::arg("name"), py::arg("data"),
        py::arg("bits") = py::none(), py::arg("backend") = py::none());
  m.def("hash_many", &hashMany, py::arg("name"), py::arg("buffers"),
        py::arg("backend") = py::none());
  m.def("hash_files", &hashFiles, py::arg("name"), py::arg("paths"),
        py::arg("backend") = py::none());
  m.def("algorithms", &algorithms);
  m.def("backends", &backends, py::arg("probe"));
  m.def("cpu_features", &cpuFeatures);
  m.def("automatic_choice", &automaticChoice, py::arg("name"));
  m.def("library_dir", [] {
    const char *dir = vorn_library_dir();
    return dir != nullptr ? py::object(py::str(dir)) : py::object(py::none());
  });
}
