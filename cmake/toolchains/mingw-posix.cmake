# Shared part of the mingw-w64 cross toolchains. The including file sets
# MINGW_TRIPLE (x86_64-w64-mingw32 or i686-w64-mingw32) and
# CMAKE_SYSTEM_PROCESSOR first.
#
# The compiler is clang 16 with lld's MinGW driver, over Debian's mingw-w64
# headers and libraries and the C++ library of its "-posix" GCC (only the
# POSIX thread model has std::thread and std::mutex there). Clang because
# only it writes CodeView debug information, from which lld makes the PDB that
# Windows debuggers and crash-report services read; clang 16 because 14 writes
# each file's compiler command line into the PDB (-gno-codeview-command-line).
# Every Windows build is made so, the test builds too, so that the Windows
# stages test the very code that ships.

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
set(CMAKE_AR llvm-ar-16)
set(CMAKE_RANLIB llvm-ranlib-16)

# The C++ library and libgcc of the mingw-w64 GCC, whose folder clang does not
# find by itself (Debian names it after the thread model, "12-posix").
file(GLOB _mingw_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${MINGW_TRIPLE}/*-posix)
list(SORT _mingw_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _mingw_gcc_dirs 0 MINGW_GCC_DIR)
if(NOT EXISTS ${MINGW_GCC_DIR}/include/c++/${MINGW_TRIPLE})
  message(FATAL_ERROR "No C++ library of the mingw-w64 posix GCC for ${MINGW_TRIPLE}: install "
                      "g++-mingw-w64-x86-64-posix and g++-mingw-w64-i686-posix (scripts/setup does)")
endif()

# -femulated-tls: that GCC's libstdc++ and libgcc keep thread-local data
# through emutls, and code inlined from their headers must reach it the same
# way. -fno-file-reproducible: __FILE__ keeps the "/" of the relative paths
# that the root CMakeLists.txt maps source paths to. -gcodeview with
# -gno-codeview-command-line: CodeView only, without the build's command
# lines.
set(_mingw_flags "-femulated-tls -fno-file-reproducible -gcodeview -gno-codeview-command-line")
set(CMAKE_C_FLAGS_INIT "${_mingw_flags}")
# Relative source paths (relative-paths says why).
set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/relative-paths)
set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/relative-paths)
# clang hands the folders of LIBRARY_PATH to the linker, which writes its
# command line into the PDB: a setting of the build machine's that must
# neither reach a Windows link nor make two machines' builds differ.
set(CMAKE_C_LINKER_LAUNCHER env -u LIBRARY_PATH)
set(CMAKE_CXX_LINKER_LAUNCHER env -u LIBRARY_PATH)
set(CMAKE_CXX_FLAGS_INIT
    "${_mingw_flags} -nostdinc++ -isystem ${MINGW_GCC_DIR}/include/c++ -isystem ${MINGW_GCC_DIR}/include/c++/${MINGW_TRIPLE}")

# Every program and DLL is linked by lld with its PDB beside it (--pdb= names
# it after the output), and its CodeView record names only the PDB's file
# name (pdbaltpath). lld then writes no symbol table and none of our own
# debug information into the binary; the DWARF of the static runtimes stays
# until scripts/package takes it out. -release sets the PE checksum, which
# Authenticode tools keep consistent when they add or remove a signature.
# --no-insert-timestamp (the root CMakeLists.txt) with -Brepro: the header's
# time stamp and the PDB's GUID are hashes of the output, so two builds of
# one commit give the same bytes.
# (A link sees the compile flags too; those that only compiling uses are not
# worth a warning on every link.)
set(_mingw_link_flags
    "-Wno-unused-command-line-argument -fuse-ld=lld-16 -L${MINGW_GCC_DIR} -pthread -Wl,--pdb= -Xlinker -Xlink=-pdbaltpath:%_PDB% -Xlinker -Xlink=-release -Xlinker -Xlink=-Brepro -Xlinker -Xlink=-pdbsourcepath:C:\\\\korrin_suite")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_mingw_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_mingw_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_mingw_link_flags}")
unset(_mingw_flags)
unset(_mingw_link_flags)
unset(_mingw_gcc_dirs)

# Build-machine programs are found on the host; headers and libraries of the
# build machine never leak into a Windows build.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only packages of the build machine that a Windows build may use, each
# through a config of its own in packages/ (see there why).
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/packages/nlohmann_json CACHE PATH
    "Cross-build config of nlohmann_json")
