// The system's text for a Windows error code, in UTF-8, for korrin.node and
// korrin_preload.node alike. C, so that the preload add-on, which links no
// C++ runtime, compiles it in too.
#ifndef KORRIN_SRC_COMMON_SYSTEM_MESSAGE_WIN32_H_
#define KORRIN_SRC_COMMON_SYSTEM_MESSAGE_WIN32_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The room that any system message takes, its terminating NUL included.
#define KORRIN_SYSTEM_MESSAGE_SIZE 512

// Writes to `text` (`size` bytes, at least 32) the system's text for the
// Windows error `code` in the user's language, as UTF-8, without the line
// break and the full stop that end it, and NUL-terminated; "Windows error
// <code>" when the system has no text for it or the text does not fit.
// Returns the length written, the NUL left out. Allocates nothing that it
// does not free; calls only kernel32.
size_t korrinSystemMessage(unsigned long code, char* text, size_t size);

#ifdef __cplusplus
}
#endif

#endif  // KORRIN_SRC_COMMON_SYSTEM_MESSAGE_WIN32_H_
