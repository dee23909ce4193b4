#include "system_message_win32.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Writes "Windows error <code>" to `text`; returns its length.
static size_t numberedMessage(unsigned long code, char* text) {
  static const char prefix[] = "Windows error ";
  size_t length = sizeof prefix - 1;
  char digits[10];
  size_t count = 0;
  for (size_t i = 0; i < length; ++i) text[i] = prefix[i];
  do {
    digits[count++] = (char)('0' + code % 10);
    code /= 10;
  } while (code != 0);
  while (count > 0) text[length++] = digits[--count];
  text[length] = '\0';
  return length;
}

size_t korrinSystemMessage(unsigned long code, char* text, size_t size) {
  // FormatMessageW, not FormatMessageA: the ANSI variant gives the text in
  // the system's code page, which garbles it wherever that is not ASCII.
  wchar_t* wide = NULL;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      NULL, (DWORD)code, 0, (wchar_t*)&wide, 0, NULL);
  while (length > 0 && (wide[length - 1] == L'\n' || wide[length - 1] == L'\r' ||
                        wide[length - 1] == L' ' || wide[length - 1] == L'.')) {
    --length;
  }
  int bytes = 0;
  if (length > 0 && size > 1) {
    bytes = WideCharToMultiByte(CP_UTF8, 0, wide, (int)length, text, (int)(size - 1), NULL, NULL);
  }
  if (wide != NULL) LocalFree(wide);
  if (bytes <= 0) return numberedMessage(code, text);
  text[bytes] = '\0';
  return (size_t)bytes;
}
