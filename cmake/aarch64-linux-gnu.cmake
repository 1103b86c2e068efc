# Cross build for arm64 with Debian's cross compiler; programs and tests run under qemu-user with
# Debian's multiarch arm64 libraries, so that the loader and the C library come from one build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
