# The 32-bit Raspberry Pi OS on ARMv7 (Pi 2 and later): Debian's armhf.
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cross/armhf.cmake
set(LCDRX_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LCDRX_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
