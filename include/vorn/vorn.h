/* libvorn: one library for applications that hash with Vorn.
 *
 * The Vorn libraries (vorn1280_plain, vorn1280_avx2_fused, ...) all export the
 * same names, so a program can link only one of them. libvorn links none: it
 * loads the library that computes the requested algorithm best on this
 * processor (or the one named by the caller) from its own directory, and
 * offers one-shot and streaming hashing on top of it.
 *
 * Algorithms: width 1280 or 1536 bits, digest 512, 768 or 1024 bits, block
 * step EDMC (both widths) or DM12 (width 1280 only). Every algorithm has a
 * portable library, so each can be hashed on any x86-64 processor.
 *
 *   const vorn_backend *b;
 *   if (vorn_backend_open(1280, VORN_STEP_EDMC, NULL, &b) != VORN_OK)
 *     fprintf(stderr, "%s\n", vorn_last_error());
 *   vorn_ctx ctx;
 *   vorn_init(&ctx, b, 512);
 *   vorn_update(&ctx, data, size);          any number of times, any sizes
 *   vorn_final(&ctx, digest);               digest: 512 / 8 bytes
 *
 * Every function returns VORN_OK (0) or one of the VORN_ERR_ codes below and
 * never throws. vorn_last_error() describes the last failure in the calling
 * thread (which library, which path, what the processor lacks).
 *
 * Libraries are searched for only in the directory that holds libvorn itself
 * (never in the current directory or a search path), as lib<name>.so.<major>.
 * Before a library is first used, it must give the right digests of known
 * messages through its CryptHash and through streaming; one that does not
 * is refused (VORN_ERR_SELFTEST, naming the file) and the automatic choice
 * moves on to the next. Once loaded, a backend stays loaded for the life of
 * the process; backend pointers never dangle. All functions are thread-safe;
 * one context must not be used by two threads at once. */
#ifndef VORN_VORN_H
#define VORN_VORN_H

#include <stddef.h>
#include <stdint.h>

#include "vorn_export.h"
#include <vorn/vorn_version.h> /* VORN_VERSION_MAJOR, _MINOR, _PATCH, _STRING */

VORN_BEGIN_DECLS

/* The version of the libvorn this program has loaded, "MAJOR.MINOR.PATCH";
 * the VORN_VERSION_ macros give the version of the headers it was built
 * with. A library of the same major version keeps every name and behaviour
 * of the older minor versions, so a program built with these headers runs
 * on any libvorn whose version is at least VORN_VERSION_STRING with the
 * same major version (its soname, libvorn.so.MAJOR, ensures the latter). */
VORN_EXPORT const char *vorn_version(void);

/* Block steps. */
#define VORN_STEP_EDMC 0 /* 6 rounds, capacity feed-forward, 6 rounds */
#define VORN_STEP_DM12 1 /* 12 rounds, whole-state feed-forward (width 1280) */

/* Status codes. */
#define VORN_OK 0
#define VORN_ERR_ARGUMENT 1 /* invalid width, digest length, step, bit count
                               or null pointer */
#define VORN_ERR_UNKNOWN 2  /* no backend has that name */
#define VORN_ERR_MISMATCH 3 /* the named backend computes another algorithm */
#define VORN_ERR_MISSING 4  /* the library is not installed beside libvorn or
                               cannot be loaded */
#define VORN_ERR_CPU 5      /* the processor lacks what the library needs */
#define VORN_ERR_STATE 6    /* context never started, already finished, or
                               damaged (overwritten) */
#define VORN_ERR_CPU_MASK 7 /* the VORN_CPU environment variable is malformed */
#define VORN_ERR_SELFTEST 8 /* the library gave a wrong digest for a known
                               message: it is not what its name says */

/* A short fixed text for a status code ("library missing", ...). */
VORN_EXPORT const char *vorn_strerror(int status);

/* The last failure in the calling thread, with details; "" if none. Valid
 * until the next libvorn call in this thread. */
VORN_EXPORT const char *vorn_last_error(void);

/* The directory the libraries are loaded from (libvorn's own), or NULL when
 * it could not be determined. */
VORN_EXPORT const char *vorn_library_dir(void);

/* ---- Algorithms ------------------------------------------------------- */

/* One Vorn hash: a width, a block step and a digest length. */
typedef struct vorn_algorithm {
  const char *name;  /* "VORN1280-512", "VORN1280-DM12-512", "VORN1536-1024":
                        the names of vornsum's tagged lines */
  int width;         /* 1280 or 1536 */
  int step;          /* VORN_STEP_EDMC or VORN_STEP_DM12 */
  int digest_bits;   /* 512, 768 or 1024 */
  size_t block_size; /* the rate: message bytes absorbed per block */
} vorn_algorithm;

/* The algorithms, in a fixed order: VORN1280-512, -768, -1024, then
 * VORN1280-DM12-512 ..., then VORN1536-512 ... */
VORN_EXPORT size_t vorn_algorithm_count(void);
/* Algorithm `index`, or NULL when index >= vorn_algorithm_count(). */
VORN_EXPORT const vorn_algorithm *vorn_algorithm_at(size_t index);
/* The algorithm of that name, compared without regard to ASCII case
 * ("vorn1536-768" finds VORN1536-768), or NULL. */
VORN_EXPORT const vorn_algorithm *vorn_algorithm_find(const char *name);

/* ---- Processor features ----------------------------------------------- */

/* Features beyond the x86-64 baseline that a library may need. Each counts
 * only when the operating system has enabled the register state it uses. */
#define VORN_CPU_AVX2 0x1u   /* AVX2 (YMM state enabled) */
#define VORN_CPU_AVX512 0x2u /* AVX-512 F, VL and BW (opmask, ZMM and YMM
                                state enabled) */

/* The features libvorn goes by when it loads libraries: those this processor
 * has (*detected) less those removed by the environment variable VORN_CPU
 * (*usable). Either pointer may be NULL.
 *
 * VORN_CPU is read once, at the first call that needs it, and can only hide
 * features, never add them: "-avx512" hides AVX-512, "-avx2,-avx512" both
 * (blanks around items are ignored; unset or empty hides nothing). Useful to
 * compare libraries, to work around a faulty processor or hypervisor, and to
 * test the fallbacks. A malformed value is not ignored: this function then
 * returns VORN_ERR_CPU_MASK with the reason in vorn_last_error(), *usable is
 * 0, and every backend is refused with VORN_ERR_CPU_MASK. */
VORN_EXPORT int vorn_cpu_features(unsigned *detected, unsigned *usable);

/* The name of one VORN_CPU_ bit as VORN_CPU writes it ("avx2", "avx512"), or
 * NULL for anything else. */
VORN_EXPORT const char *vorn_cpu_feature_name(unsigned feature);

/* ---- Backends --------------------------------------------------------- */

typedef struct vorn_backend vorn_backend; /* a loaded library */

/* Callers allocate this struct, so its size and layout stay fixed. `needs`
 * replaced `int needs_avx2` in the same place and size: a program built
 * against the older header reads it as non-zero exactly for the libraries
 * that need more than the x86-64 baseline. */
typedef struct vorn_backend_info {
  const char *name;   /* "vorn1280_avx2_fused" */
  int width;          /* 1280 or 1536 */
  int step;           /* VORN_STEP_EDMC or VORN_STEP_DM12 */
  unsigned needs;     /* the VORN_CPU_ features the library runs on; 0 for
                         any x86-64 processor */
  int fused;          /* 1 if whole blocks go through fused kernels */
} vorn_backend_info;

/* The known backends, loaded or not, in a fixed order. */
VORN_EXPORT size_t vorn_backend_count(void);
/* Describes backend `index` (< vorn_backend_count()). */
VORN_EXPORT int vorn_backend_describe(size_t index, vorn_backend_info *info);

/* How many messages at once backend `index`'s library (< vorn_backend_count())
 * hashes with shared instructions, as a set of widths in *widths: bit n
 * (1u << n) is set when it has kernels that take n messages at once, 2 for
 * its two-message kernels and 8 for its eight-lane kernels; 0 when it hashes
 * one message at a time. vorn_hash_many and the vorn_mb_* manager pick among
 * them by the number of messages that have blocks left. Like
 * vorn_backend_describe, for any backend, loaded or not. (A call of its own:
 * vorn_backend_info keeps its size, which programs built against an older
 * header have fixed.) */
VORN_EXPORT int vorn_backend_lane_widths(size_t index, unsigned *widths);

/* Whether the backend `name` can be used here: VORN_OK after loading it, or
 * VORN_ERR_UNKNOWN, VORN_ERR_MISSING, VORN_ERR_CPU (also when VORN_CPU hides
 * a feature it needs), VORN_ERR_CPU_MASK, VORN_ERR_SELFTEST. */
VORN_EXPORT int vorn_backend_probe(const char *name);

/* The backend for width 1280 or 1536 and a block step. With name NULL or
 * "auto": the first library in the measured order of the project's
 * catalogue of libraries, fastest first, that is installed and needs only
 * usable features (vorn_cpu_features); `vornsum --list-backends` shows the
 * choice. With a name: that library, which must compute the algorithm
 * (VORN_ERR_MISMATCH otherwise) and run here (VORN_ERR_CPU otherwise). */
VORN_EXPORT int vorn_backend_open(int width, int step, const char *name,
                                  const vorn_backend **backend);

/* The name (and the other facts) of an opened backend. */
VORN_EXPORT const char *vorn_backend_name(const vorn_backend *backend);
VORN_EXPORT int vorn_backend_get_info(const vorn_backend *backend,
                                      vorn_backend_info *info);

/* ---- Hashing ---------------------------------------------------------- */

/* One shot: the library's CryptHash of the first message_bits bits of
 * message (most significant bit of each byte first), digest_bits / 8 bytes
 * written to digest. message may be NULL when message_bits is 0. */
VORN_EXPORT int vorn_hash(const vorn_backend *backend, int digest_bits,
                          const void *message, uint64_t message_bits,
                          unsigned char *digest);

/* A streaming context: a plain caller-owned struct of VORN_CTX_SIZE bytes,
 * which may live anywhere (stack, static, inside other structs), be copied
 * with memcpy to fork a computation, and needs no clean-up. Hashing
 * allocates nothing. vorn_update and vorn_final check the context first: one
 * that was never started, was finished, or whose bytes were overwritten
 * gives VORN_ERR_STATE and is not used; a NULL one gives VORN_ERR_ARGUMENT.
 * (Overwriting only the partial hash state inside it cannot be noticed; it
 * gives a wrong digest, never a crash.) */
#define VORN_CTX_SIZE 512
typedef struct vorn_ctx {
  uint64_t opaque[VORN_CTX_SIZE / 8];
} vorn_ctx;

/* Starts a digest of digest_bits (512, 768, 1024) bits with the backend. */
VORN_EXPORT int vorn_init(vorn_ctx *ctx, const vorn_backend *backend,
                          int digest_bits);

/* Appends len bytes (data may be NULL when len is 0). */
VORN_EXPORT int vorn_update(vorn_ctx *ctx, const void *data, size_t len);

/* Ends the message and writes the digest (digest_bits / 8 bytes). */
VORN_EXPORT int vorn_final(vorn_ctx *ctx, unsigned char *digest);

/* Ends the message with the `bits` (0..7) most significant bits of `last`,
 * so that any string of bits can be hashed, and writes the digest. */
VORN_EXPORT int vorn_final_bits(vorn_ctx *ctx, unsigned char last,
                                unsigned bits, unsigned char *digest);

/* The digest length of a started context in bytes, or 0. */
VORN_EXPORT size_t vorn_digest_size(const vorn_ctx *ctx);

/* The rate of a started context in bytes (its algorithm's block_size), or 0. */
VORN_EXPORT size_t vorn_block_size(const vorn_ctx *ctx);

/* ---- Keyed hashing (HMAC) --------------------------------------------- */

/* HMAC with the backend's hash and a digest length, its block size being
 * the rate (the algorithm's block_size):
 *
 *   mac = H((K0 ^ opad) || H((K0 ^ ipad) || message))
 *
 * where K0 is the key when it is at most the rate long, else the key's
 * digest H(key); a K0 shorter than the rate is padded with zeros to the
 * rate, and ipad (0x36 bytes) and opad (0x5c bytes) cover all of K0. For
 * 512-bit digests this is the HMAC that OpenSSL computes with the vorn
 * provider. The 768- and 1024-bit digests are longer than their rates, so a
 * hashed key is longer than the block: it is used whole, as HMAC's
 * definition and Python's hmac module use it (OpenSSL's HMAC would cut it to
 * the block, losing key bits; it refuses these digest lengths over the
 * provider anyway).
 *
 * digest_bits / 8 bytes are written to mac. key may be NULL when key_len is
 * 0, message when message_len is 0. Nothing is allocated; the key, K0 and
 * the inner digest are wiped before the call returns. */
VORN_EXPORT int vorn_hmac(const vorn_backend *backend, int digest_bits,
                          const void *key, size_t key_len,
                          const void *message, size_t message_len,
                          unsigned char *mac);

/* The same in pieces, on a plain caller-owned context of two streaming
 * contexts (no clean-up; copy it with memcpy to fork the computation):
 *
 *   vorn_hmac_ctx ctx;
 *   vorn_hmac_init(&ctx, backend, 512, key, key_len);
 *   vorn_hmac_update(&ctx, data, size);     any number of times, any sizes
 *   vorn_hmac_final(&ctx, mac);             mac: 512 / 8 bytes
 *
 * vorn_hmac_update and vorn_hmac_final check the context as vorn_update
 * does: one never started, finished, or whose halves were overwritten gives
 * VORN_ERR_STATE and is not used. vorn_hmac_final wipes everything derived
 * from the key; a context given up before it still holds the keyed state,
 * which the caller should wipe. */
#define VORN_HMAC_CTX_SIZE (2 * VORN_CTX_SIZE)
typedef struct vorn_hmac_ctx {
  uint64_t opaque[VORN_HMAC_CTX_SIZE / 8];
} vorn_hmac_ctx;

/* Starts a MAC of digest_bits (512, 768, 1024) bits under the key. */
VORN_EXPORT int vorn_hmac_init(vorn_hmac_ctx *ctx, const vorn_backend *backend,
                               int digest_bits, const void *key,
                               size_t key_len);

/* Appends len bytes of the message (data may be NULL when len is 0). */
VORN_EXPORT int vorn_hmac_update(vorn_hmac_ctx *ctx, const void *data,
                                 size_t len);

/* Writes the MAC (digest_bits / 8 bytes) and finishes the context. */
VORN_EXPORT int vorn_hmac_final(vorn_hmac_ctx *ctx, unsigned char *mac);

/* The MAC length of a started context in bytes, or 0. */
VORN_EXPORT size_t vorn_hmac_size(const vorn_hmac_ctx *ctx);

/* ---- Many messages at once -------------------------------------------- */

/* Hashes `count` independent messages: message i is the lengths[i] bytes at
 * messages[i] (which may be NULL when lengths[i] is 0), and its digest of
 * digest_bits / 8 bytes goes to digests + i * (digest_bits / 8). Each digest
 * equals vorn_hash of the same message with the same backend. Any count is
 * allowed (with count 0 nothing is read or written and the arrays may be
 * NULL), any mix of lengths, and the same buffer may appear more than once;
 * digests must not overlap the messages. Up to eight messages are hashed
 * at a time, by whichever of the library's kernels is fastest for the number
 * that have blocks left: its lane kernels (eight streams in one call), its
 * two-message kernels, or one message at a time (vorn_backend_lane_widths
 * says which a library has); a library without such kernels hashes each
 * message in turn with vorn_hash. Never slower than a loop of vorn_hash, for
 * any mix of lengths. Allocates nothing. On an error (VORN_ERR_ARGUMENT: a null
 * backend or array, a null message of non-zero length, a rejected digest
 * length) nothing is written. */
VORN_EXPORT int vorn_hash_many(const vorn_backend *backend, int digest_bits,
                               size_t count, const void *const *messages,
                               const size_t *lengths, unsigned char *digests);

/* ---- Multi-buffer streaming ------------------------------------------- */

/* Many streams at once, each given in pieces, as a job manager: every
 * stream is one caller-owned job struct, submitted once per piece; the
 * manager hashes the pieces of up to eight streams at a time, by the same
 * kernels as vorn_hash_many (and never slower than hashing each stream
 * alone with vorn_init, vorn_update and vorn_final), and hands each job back
 * when its piece has been absorbed, with the digest written when the piece
 * ended the stream.
 *
 *   vorn_mb mb;                          caller-owned, no clean-up
 *   vorn_mb_init(&mb, backend, 512);
 *   vorn_mb_job jobs[16] = {0};          one per stream, zeroed before use
 *   jobs[k].data = piece; jobs[k].len = n;
 *   jobs[k].flags = VORN_MB_FIRST;       first piece; VORN_MB_LAST for the
 *   jobs[k].digest = out[k];             last (both for a whole message)
 *   vorn_mb_job *done;
 *   vorn_mb_submit(&mb, &jobs[k], &done);   done: a job handed back, or NULL
 *   ...submit the next piece of each stream whose job came back...
 *   while (vorn_mb_flush(&mb, &done) == VORN_OK && done != NULL) ...
 *
 * Rules that keep streams apart:
 * - The job struct is the stream: its state travels with it, so a piece can
 *   only go to the stream it is submitted with. Between pieces the stream
 *   holds no place in the manager: the manager serves any number of
 *   streams, eight at a time, and takes whichever streams have data.
 * - A job submitted (VORN_OK) comes back exactly once, from vorn_mb_submit
 *   or vorn_mb_flush, in the order its piece was finished. Until then the
 *   job, its piece and its digest buffer belong to the manager: they must
 *   not be changed, freed or submitted again (that is refused with
 *   VORN_ERR_STATE).
 * - A piece without VORN_MB_FIRST continues the job's open stream; with it,
 *   a new stream starts, which is refused while the job's stream is still
 *   open (end it with VORN_MB_LAST or vorn_mb_job_cancel). After
 *   VORN_MB_LAST the stream is closed: a further piece without
 *   VORN_MB_FIRST is refused, so no stream ends twice.
 * - A refused submission (any status but VORN_OK) leaves the job, its
 *   stream and the manager as they were, and the job is not handed back.
 *
 * Each digest equals vorn_hash of the stream's bytes with the same backend.
 * A manager serves one backend and one digest length; a stream continues
 * only in a manager of the same backend and digest length. Nothing is
 * allocated. A manager and its jobs belong to one thread at a time, and a
 * manager must not be copied or moved while it holds jobs. */

#define VORN_MB_FIRST 0x1u /* the piece starts a new stream */
#define VORN_MB_LAST 0x2u  /* the piece ends the stream: write the digest */

#define VORN_MB_JOB_INTERNAL 512
typedef struct vorn_mb_job {
  const void *data;      /* the piece (may be NULL when len is 0) */
  size_t len;            /* its length in bytes; any, 0 too */
  unsigned flags;        /* VORN_MB_FIRST and/or VORN_MB_LAST, or 0 */
  unsigned char *digest; /* with VORN_MB_LAST: digest_bits / 8 bytes */
  void *user;            /* the caller's, never touched */
  uint64_t internal[VORN_MB_JOB_INTERNAL / 8]; /* the stream's state */
} vorn_mb_job;

#define VORN_MB_SIZE 4096
typedef struct vorn_mb {
  uint64_t opaque[VORN_MB_SIZE / 8];
} vorn_mb;

/* Starts an empty manager for the backend and a digest length (512, 768,
 * 1024). A manager that still held jobs forgets them: flush it first. */
VORN_EXPORT int vorn_mb_init(vorn_mb *mb, const vorn_backend *backend,
                             int digest_bits);

/* Hands the job's piece to the manager. *finished receives a job whose
 * piece is done (this one or an earlier one), or NULL. When all eight lanes
 * are busy the manager hashes until a job is done, so that it never holds
 * more than eight jobs. Errors: VORN_ERR_ARGUMENT (null pointers, unknown
 * flags, data NULL with len > 0, no digest buffer with VORN_MB_LAST, a
 * stream of another backend or digest length), VORN_ERR_STATE (manager not
 * initialised, job already submitted, stream not open or still open as
 * described above). */
VORN_EXPORT int vorn_mb_submit(vorn_mb *mb, vorn_mb_job *job,
                               vorn_mb_job **finished);

/* Hashes with whatever lanes have data until a job is done and hands it
 * back in *finished; NULL when the manager holds no job. The manager stays
 * usable: submit the next pieces of the returned streams and flush again. */
VORN_EXPORT int vorn_mb_flush(vorn_mb *mb, vorn_mb_job **finished);

/* The number of jobs the manager holds (submitted, not yet handed back);
 * 0 for a manager not initialised. */
VORN_EXPORT size_t vorn_mb_jobs(const vorn_mb *mb);

/* Abandons the job's open stream, wiping its state, so that the job can
 * start another. VORN_ERR_STATE while the job is in a manager. */
VORN_EXPORT int vorn_mb_job_cancel(vorn_mb_job *job);

VORN_END_DECLS

#endif
