# The 64-bit Raspberry Pi OS (Pi 3, 4, 5): Debian's arm64.
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cross/arm64.cmake
set(LCDRX_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LCDRX_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
