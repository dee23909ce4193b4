# Shared part of the Windows cross toolchains. The including file sets
# MINGW_TRIPLE (x86_64-w64-mingw32 or i686-w64-mingw32) and
# CMAKE_SYSTEM_PROCESSOR first.
#
# clang and lld (Debian's clang-16 and lld-16) compile and link against the
# headers and libraries of Debian's mingw-w64: its C runtime and the
# libstdc++, libgcc and winpthreads of its GCC with POSIX threads (the only
# thread model of Debian's mingw-w64 GCC with std::thread and std::mutex).
# Every binary carries CodeView debug information in a PDB beside it, named
# by file name only in the binary's debug record. Version 16 because clang 14
# writes each compiler command line, build paths and all, into the PDB, and
# has no -gno-codeview-command-line.

set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
# Used by WindowsImports.cmake to make import libraries from .def files.
set(CMAKE_DLLTOOL ${MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${MINGW_TRIPLE}-objdump)
set(CMAKE_NM ${MINGW_TRIPLE}-nm)
set(CMAKE_AR ${MINGW_TRIPLE}-ar)
set(CMAKE_RANLIB ${MINGW_TRIPLE}-ranlib)

# clang finds no GCC installation in Debian's folder name (12-posix is no
# version number to it), so the C++ headers and GCC's libraries are named.
set(_mingw_root /usr/${MINGW_TRIPLE})
file(GLOB _mingw_gcc LIST_DIRECTORIES true /usr/lib/gcc/${MINGW_TRIPLE}/*-posix)
list(SORT _mingw_gcc COMPARE NATURAL ORDER DESCENDING)
list(GET _mingw_gcc 0 _mingw_gcc)
if(NOT EXISTS ${_mingw_gcc}/include/c++)
  message(FATAL_ERROR "No mingw-w64 GCC with POSIX threads in /usr/lib/gcc/${MINGW_TRIPLE}: "
                      "install g++-mingw-w64-*-posix (scripts/setup does)")
endif()

# Compiling: CodeView rather than DWARF, and no compiler command line in it
# (the compile options name the checkout's folder). The compilation folder is
# ".", so no build path is written either (the prefix maps of CMakeLists.txt
# make the file names relative). Thread-local variables are emulated as GCC
# does on mingw-w64, since its libstdc++ was built so (std::call_once's
# __once_callable, for one, is reached through __emutls_get_address).
string(CONCAT _mingw_compile_flags
  "--sysroot=${_mingw_root} -femulated-tls "
  "-gcodeview -gno-codeview-command-line -fdebug-compilation-dir=.")
set(CMAKE_C_FLAGS_INIT "${_mingw_compile_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_mingw_compile_flags} -stdlib++-isystem ${_mingw_gcc}/include/c++ \
-stdlib++-isystem ${_mingw_gcc}/include/c++/${MINGW_TRIPLE} \
-stdlib++-isystem ${_mingw_gcc}/include/c++/backward")

# The project's paths reach the compiler relative to the build folder
# (relative-paths says why). The project's root is two folders up from here.
get_filename_component(_mingw_project_root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/relative-paths ${_mingw_project_root})
set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/relative-paths ${_mingw_project_root})
unset(_mingw_project_root)

# Linking with lld (the compile flags, which CMake repeats when it links, are
# then unused, and not worth a warning each): GCC's libraries (libstdc++, libgcc, libgcc_eh) and
# winpthreads, which GCC's own driver would add; a PDB beside each binary,
# named as the binary with .pdb (an empty --pdb=), whose record in the binary
# names it by file name alone (%_PDB%) and whose relative source file names
# are rooted at "/" rather than at the build folder. lld derives the PDB's
# GUID from its contents when the binary carries no link time
# (--no-insert-timestamp, CMakeLists.txt), so a build is reproducible.
string(CONCAT _mingw_link_flags
  "-Wno-unused-command-line-argument --sysroot=${_mingw_root} -fuse-ld=lld-16 -L${_mingw_gcc} -lpthread "
  "-Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB% -Wl,--Xlink=-pdbsourcepath:/")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_mingw_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_mingw_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_mingw_link_flags}")
unset(_mingw_compile_flags)
unset(_mingw_link_flags)

# Build-machine programs are found on the host; headers and libraries of the
# build machine never leak into a Windows build.
set(CMAKE_FIND_ROOT_PATH ${_mingw_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only packages of the build machine that a Windows build may use, each
# through a config of its own in packages/ (see there why).
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/packages/nlohmann_json CACHE PATH
    "Cross-build config of nlohmann_json")
