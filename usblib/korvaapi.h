/* The transport library's exported interface: seven plain C functions that find the attached
 * boards and move packets over their endpoint pipes with time-outs.
 *
 * The main program loads the library at run time and binds these names; it does not link
 * against it. Everything here is plain C so that any caller can use it. */
#ifndef KORVAAPI_H
#define KORVAAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(KORVAAPI_BUILD)
#    define KORVAAPI_EXPORT __declspec(dllexport)
#  else
#    define KORVAAPI_EXPORT __declspec(dllimport)
#  endif
#else
#  define KORVAAPI_EXPORT __attribute__((visibility("default")))
#endif

/* A pipe handle: pointer-sized; all bits set means no pipe. */
typedef void* KORVAHANDLE;
#define KORVA_INVALID_HANDLE ((KORVAHANDLE)(intptr_t)-1)

#define KORVA_DLL_VERSION 0x00010000u
#define KORVA_INFINITE 0xFFFFFFFFu
#define KORVA_DIR_OUT 0u
#define KORVA_DIR_IN 1u

KORVAAPI_EXPORT uint32_t _KORVAGetDLLVersion(void);
KORVAAPI_EXPORT uint32_t _KORVAGetDeviceCount(const char* vidPid);
KORVAAPI_EXPORT KORVAHANDLE _KORVAOpen(uint32_t instance, const char* vidPid, const char* pipeSuffix,
                                       uint32_t direction, uint32_t reserved);
KORVAAPI_EXPORT uint32_t _KORVARead(KORVAHANDLE handle, void* data, uint32_t length, uint32_t* actual,
                                    uint32_t timeoutMs);
KORVAAPI_EXPORT uint32_t _KORVAWrite(KORVAHANDLE handle, void* data, uint32_t length, uint32_t* actual,
                                     uint32_t timeoutMs);
KORVAAPI_EXPORT uint32_t _KORVAReadInt(KORVAHANDLE handle, void* data, uint32_t length, uint32_t* actual,
                                       uint32_t timeoutMs);
KORVAAPI_EXPORT uint32_t _KORVAClose(KORVAHANDLE handle);

/* Function pointer types, for callers that bind the library at run time. */
typedef uint32_t (*PFN_KORVAGetDLLVersion)(void);
typedef uint32_t (*PFN_KORVAGetDeviceCount)(const char*);
typedef KORVAHANDLE (*PFN_KORVAOpen)(uint32_t, const char*, const char*, uint32_t, uint32_t);
typedef uint32_t (*PFN_KORVARead)(KORVAHANDLE, void*, uint32_t, uint32_t*, uint32_t);
typedef uint32_t (*PFN_KORVAWrite)(KORVAHANDLE, void*, uint32_t, uint32_t*, uint32_t);
typedef uint32_t (*PFN_KORVAReadInt)(KORVAHANDLE, void*, uint32_t, uint32_t*, uint32_t);
typedef uint32_t (*PFN_KORVAClose)(KORVAHANDLE);

#ifdef __cplusplus
}
#endif

#endif /* KORVAAPI_H */
