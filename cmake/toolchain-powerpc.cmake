# 32-bit big-endian PowerPC, like the card's processor, with Debian's cross compiler.
# Test executables run under qemu-ppc, so gtest_discover_tests and ctest work as on the host.
#
# TARN_TARGET_PREFIX: where the libraries built for the target (zlib) are installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(TARN_CROSS_TRIPLE powerpc-linux-gnu)
set(TARN_CROSS_SYSROOT /usr/${TARN_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${TARN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARN_CROSS_TRIPLE}-g++)

find_program(TARN_QEMU_PPC qemu-ppc REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARN_QEMU_PPC} -L ${TARN_CROSS_SYSROOT})

# Try-compiles need the prefix as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARN_TARGET_PREFIX)
set(CMAKE_FIND_ROOT_PATH ${TARN_CROSS_SYSROOT})
if(TARN_TARGET_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${TARN_TARGET_PREFIX})
endif()
# Programs run on the build machine; libraries and headers come only from the target's trees.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
