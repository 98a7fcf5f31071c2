# Cross build for 32-bit Linux (x86) with Debian's i686 cross compiler, against the i386
# libraries of the multiarch packages (libcurl4-openssl-dev:i386, libssl-dev:i386). The
# programs run under qemu-i386: this machine's kernel runs no 32-bit program itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# The i386 folders of the multiarch tree: /usr/lib/i386-linux-gnu, /usr/include/i386-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/qemu-i386-run)
