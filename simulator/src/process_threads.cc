#include "process_threads.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: tlhelp32.h uses its types.
#include <tlhelp32.h>
#elif defined(__linux__)
#include <dirent.h>
#endif

int64_t countProcessThreads() {
  int64_t count = 0;
#ifdef _WIN32
  // The snapshot lists the threads of every process.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
#elif defined(__linux__)
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
#else
  count = -1;
#endif
  return count;
}
