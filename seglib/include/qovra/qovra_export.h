/* Export and language macros shared by the public headers of libqovra_segmentation. The headers
 * are C11 (anonymous unions, _Static_assert) and C++. */
#ifndef QOVRA_EXPORT_H
#define QOVRA_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define QOVRA_API __attribute__((visibility("default")))
#else
#define QOVRA_API
#endif

#ifdef __cplusplus
#define QOVRA_EXTERN_C_BEGIN extern "C" {
#define QOVRA_EXTERN_C_END }
#define QOVRA_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define QOVRA_EXTERN_C_BEGIN
#define QOVRA_EXTERN_C_END
#define QOVRA_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* Every record below is laid out for a 64-bit target with natural alignment and no packing. */
QOVRA_STATIC_ASSERT(sizeof(void*) == 8, "libqovra_segmentation records assume 64-bit pointers");

#endif /* QOVRA_EXPORT_H */
