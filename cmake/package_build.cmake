# How the package's programs are compiled and linked, beyond portability
# (cmake/libraries.cmake includes this with PORTABLE on):
# - Debian's hardening, what dpkg-buildflags gives with hardening=+all (and
#   debian/rules asks for): position-independent executables, the stack
#   protector, fortified glibc calls, stack clash protection, and relocations
#   made read-only after they are all resolved at load time (RELRO,
#   BIND_NOW). No control-flow protection (-fcf-protection, CET): the linker
#   marks a program IBT/SHSTK only when every object in it is, and the static
#   libstdc++.a of Debian 10 to 12 is not, so the programs
#   would not have it whatever this build asked for.
# - No build path inside the programs: the source and build directories are
#   written as "." in debug data and __FILE__ texts, so any checkout builds
#   the same bytes.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
add_compile_options(-fstack-protector-strong -fstack-clash-protection
  -D_FORTIFY_SOURCE=2 -Wformat -Wformat-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
