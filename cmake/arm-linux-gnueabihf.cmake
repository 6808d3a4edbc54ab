# Cross build for 32-bit ARMv7 hard-float Linux with Debian's cross compiler; the tests run
# as ARM code under qemu-arm with the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# No _FORTIFY_SOURCE, as in the device build: its glibc calls (__printf_chk, ...) are spelt
# otherwise or missing in the device's C library, whose API-17 gate checks these objects.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a+fp -U_FORTIFY_SOURCE")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a+fp -U_FORTIFY_SOURCE")

set(FBSHOT_ARM_SYSROOT /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${FBSHOT_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(FBSHOT_QEMU_ARM qemu-arm REQUIRED)
# In the cache, where the skips that the emulator causes are checked against it
# (tests/skips_expected.txt).
set(CMAKE_CROSSCOMPILING_EMULATOR ${FBSHOT_QEMU_ARM} -L ${FBSHOT_ARM_SYSROOT} CACHE STRING
    "qemu-arm with the ARM sysroot, which runs the build's programs")
