/* The transport library's exported interface: plain C functions that find the attached boards,
 * tell each board's instance identifier, and move packets over their endpoint pipes with
 * time-outs.
 *
 * The main program loads the library at run time and binds these names; it does not link
 * against it. Everything here is plain C so that any caller can use it. */
#ifndef KORVAAPI_H
#define KORVAAPI_H

#include <stdint.h>
#if !defined(_WIN32)
#include <errno.h>
#endif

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

/* Results and errors.
 *
 * The transfers return 1 when they completed and 0 otherwise; _KORVAOpen returns a pipe handle
 * or KORVA_INVALID_HANDLE; _KORVAClose returns nonzero on success. Every failure leaves its cause
 * in the platform's last error (errno on POSIX systems, GetLastError on Windows) and sets the
 * actual length, when one is asked for, to 0. On POSIX systems the codes are:
 *
 *   ETIMEDOUT     a transfer did not complete within its time-out (a time-out of 0 with nothing
 *                 to move); the pipe stays usable. From _KORVAOpen: the virtual board server
 *                 did not answer in time
 *   ENODEV        the board has gone (unplugged or re-enumerated) while the pipe was open; or,
 *                 from _KORVAOpen, no present board at that instance matches the pattern
 *   EBADF         the handle is not an open pipe (never opened, closed already, the invalid
 *                 handle, or a transfer in the direction the pipe was not opened for)
 *   EBUSY         _KORVAOpen: that pipe of that board is already open (here or in another process)
 *   EFAULT        _KORVAReadInt with a null buffer; any transfer with a null buffer and a
 *                 nonzero length
 *   EINVAL        _KORVAOpen with a null pattern or a direction other than 0 and 1; a transfer
 *                 longer than 2^31 - 1 bytes
 *   ENOENT        _KORVAOpen with a suffix that names no pipe of the board
 *   ENAMETOOLONG  _KORVAOpen: the device path and the suffix do not fit the 260-character limit
 *   EACCES, EPERM no permission to open the board's device (on Linux: the udev rule
 *                 60-ferrow.rules is not installed or not active; a hint is printed on stderr
 *                 once per process)
 *   ENOMEM        out of memory
 *   EIO           any other failure (an endpoint stall, a protocol error, the virtual board
 *                 server failing)
 *
 * On Windows errno carries the same codes, and GetLastError the system's code for each (the
 * table is usblib/windows_error_codes.h): ETIMEDOUT 121 ERROR_SEM_TIMEOUT, ENODEV 1167
 * ERROR_DEVICE_NOT_CONNECTED, EBADF 6 ERROR_INVALID_HANDLE, EBUSY 32 ERROR_SHARING_VIOLATION,
 * EFAULT 998 ERROR_NOACCESS, EINVAL 87 ERROR_INVALID_PARAMETER, ENOENT 2 ERROR_FILE_NOT_FOUND,
 * ENAMETOOLONG 206 ERROR_FILENAME_EXCED_RANGE, EACCES and EPERM 5 ERROR_ACCESS_DENIED, ENOMEM 8
 * ERROR_NOT_ENOUGH_MEMORY, ERANGE 122 ERROR_INSUFFICIENT_BUFFER, EIO 31 ERROR_GEN_FAILURE.
 *
 * Pipe suffixes: "\ORVN_EP1" (any letter case) names endpoint 1, the board's one pair of bulk
 * endpoints: direction 0 opens OUT 0x01, direction 1 opens IN 0x81. A null or empty suffix opens
 * the same pipe as "\ORVN_EP1", since the board itself has no other data pipe. Each pipe is
 * exclusive; the OUT and the IN pipe of one board may be open at once. _KORVAReadInt reads from
 * an IN pipe exactly as _KORVARead does (the board has no interrupt endpoint).
 *
 * Time-outs are in milliseconds; KORVA_INFINITE waits without limit and 0 returns at once when
 * nothing is there. No call writes into the caller's buffer after it has returned.
 *
 * Boards: the USB devices 04D8:000B (bootloader) and 04D8:000C (demonstration firmware) in bus
 * and then port-path order, followed by the boards of the virtual board server whose socket the
 * environment variable KORVAAPI_VIRTUAL names. Instance identifiers read
 * "USB\VID_04D8&PID_000B\<location>": the location is BUS-PORT[.PORT...] for a USB board (for
 * example 1-4.2, the same while the board stays in the same socket of the same hub) and VBOARD-N
 * for board N of the virtual board server. The pattern is searched in the lower-cased identifier.
 *
 * _KORVAGetInstanceId tells the identifier of the instance without opening anything, so a caller
 * can learn which instances hold boards of a pattern while other programs use them. It copies the
 * identifier with its terminator into buffer and returns its length; identifiers are shorter than
 * 255 characters, so a buffer of 255 always fits. It returns 0 with ENODEV when no interface is at
 * that instance (the list ends there), ERANGE when the buffer is too small (nothing copied),
 * EFAULT for a null buffer, EIO when the platform refused the list. Callers that bind the library
 * at run time treat it as optional: an older library does not have it.
 *
 * Handles are numbers the library gives out, each once per process; it knows every handle it gave
 * out and has not yet taken back, so a stale or made-up handle fails with EBADF and is never
 * followed, however many pipes were opened since. Closing a handle while a transfer on it waits in
 * another thread ends that transfer with EBADF.
 * Calls on different handles may run on different threads at the same time. */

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
KORVAAPI_EXPORT uint32_t _KORVAGetInstanceId(uint32_t instance, char* buffer, uint32_t size);

/* True for the error codes after which the pipe handle is of no further use because the handle
 * or its board is gone: the caller closes its pipes and opens them again once the board is back. */
static inline int KORVAIsGoneError(int err)
{
#if defined(_WIN32)
    return err == 6 /* ERROR_INVALID_HANDLE */ || err == 1167 /* ERROR_DEVICE_NOT_CONNECTED */;
#else
    return err == ENODEV || err == EBADF;
#endif
}

/* Function pointer types, for callers that bind the library at run time. */
typedef uint32_t (*PFN_KORVAGetDLLVersion)(void);
typedef uint32_t (*PFN_KORVAGetDeviceCount)(const char*);
typedef KORVAHANDLE (*PFN_KORVAOpen)(uint32_t, const char*, const char*, uint32_t, uint32_t);
typedef uint32_t (*PFN_KORVARead)(KORVAHANDLE, void*, uint32_t, uint32_t*, uint32_t);
typedef uint32_t (*PFN_KORVAWrite)(KORVAHANDLE, void*, uint32_t, uint32_t*, uint32_t);
typedef uint32_t (*PFN_KORVAReadInt)(KORVAHANDLE, void*, uint32_t, uint32_t*, uint32_t);
typedef uint32_t (*PFN_KORVAClose)(KORVAHANDLE);
typedef uint32_t (*PFN_KORVAGetInstanceId)(uint32_t, char*, uint32_t);

#ifdef __cplusplus
}
#endif

#endif /* KORVAAPI_H */
