# What the Raspberry Pi toolchains share: Debian's cross compiler for
# LCDRX_TRIPLET, and the libraries of that architecture, Qt's among them,
# installed beside the machine's own through multiarch (./setup arm64 installs
# them). The caller sets LCDRX_TRIPLET, CMAKE_SYSTEM_PROCESSOR and LCDRX_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${LCDRX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LCDRX_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${LCDRX_TRIPLET})

# The cross compiler's own files lie under /usr/TRIPLET, the multiarch
# libraries and Qt's CMake packages under /usr/lib/TRIPLET: so both roots,
# and within them the target's files only. Programs (moc, help2man) are the
# build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${LCDRX_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Qt's tools are the build machine's, from its own Qt.
set(QT_HOST_PATH /usr)

# The programs run here under qemu-user, without binfmt_misc: ctest starts
# every test through it, the tests start the programs through it, and so does
# help2man for the manual pages. Its dynamic loader and libraries are found
# through multiarch, so no sysroot is named.
find_program(LCDRX_QEMU_PROGRAM ${LCDRX_QEMU})
if(LCDRX_QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LCDRX_QEMU_PROGRAM})
endif()
