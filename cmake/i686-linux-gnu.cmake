# Cross build for 32-bit x86 with Debian's cross compiler. An x86-64 kernel runs its programs
# itself, with the i386 libraries that Debian's multiarch packages bring.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
