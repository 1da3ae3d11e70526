/* Export marker of the toolkit's shared libraries. Every library is built with hidden
   visibility; a version script per library lists exactly what it exports. */
#ifndef JEX_EXPORT_H
#define JEX_EXPORT_H

#if defined(__GNUC__)
#define JEX_API __attribute__((visibility("default")))
#else
#define JEX_API
#endif

#ifdef __cplusplus
#define JEX_EXTERN_C_BEGIN extern "C" {
#define JEX_EXTERN_C_END }
#else
#define JEX_EXTERN_C_BEGIN
#define JEX_EXTERN_C_END
#endif

#endif
