# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers.
#
# The posix thread model is required: GCC 12's win32 model has no std::thread
# or std::mutex. Programs link statically, so they need no runtime DLLs beside
# them (without them Wine ends a program with status 53). Built programs run
# under Wine through scripts/wine-env, with a Wine prefix inside the build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZENTOR_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZENTOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZENTOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZENTOR_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZENTOR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Test programs are listed when CTest starts rather than right after they are
# linked, so building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Every built program that CMake or CTest starts (tests, test discovery) goes
# through the Wine runner: quiet Wine, the prefix <build>/wine, one persistent
# Wine server for all of them.
get_filename_component(ZENTOR_WINE_ENV ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-env ABSOLUTE)
set(ZENTOR_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${ZENTOR_WINE_ENV} run ${ZENTOR_WINE_PREFIX})
