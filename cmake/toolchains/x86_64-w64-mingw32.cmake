# Cross toolchain for 64-bit Windows (PE32+) with Debian's mingw-w64.
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-posix.cmake)
