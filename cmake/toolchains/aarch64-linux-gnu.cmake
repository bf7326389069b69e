# 64-bit ARM Linux, cross-built on x86-64 Debian with the Debian cross
# compilers and the :arm64 libraries of a multiarch system (see
# scripts/aarch64-root, which makes one): no sysroot, the libraries live in
# /usr/lib/aarch64-linux-gnu and their .pc files are found by the cross
# pkg-config.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "")

# What the build itself runs (test discovery, the asset embedder) goes
# through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
