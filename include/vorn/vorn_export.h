/* Vorn: symbol visibility and C linkage for the public headers. */
#ifndef VORN_EXPORT_H
#define VORN_EXPORT_H

#if defined(__GNUC__)
#define VORN_EXPORT __attribute__((visibility("default")))
#else
#define VORN_EXPORT
#endif

#ifdef __cplusplus
#define VORN_BEGIN_DECLS extern "C" {
#define VORN_END_DECLS }
#else
#define VORN_BEGIN_DECLS
#define VORN_END_DECLS
#endif

#endif
