# The libraries the programs link, as pkg-config targets: PkgConfig::UTF8PROC
# and PkgConfig::DOUBLE_CONVERSION (number texts);
# libcurl comes from find_package(CURL). SHA-256 is OpenSSL's libcrypto, which
# runlift finds by its soname when it runs (runlift/libcrypto.h): the copy
# libcurl loads, nothing linked.
#
# With PORTABLE on (the package that ships to appliances, built in the old
# build root by `make deb`), these two link their static archives, and
# libstdc++ and libgcc are linked statically too: the programs then load only
# glibc's libraries and libcurl.so.4, which every Debian release from 10 on
# has with the same sonames and symbol versions. What is linked statically is
# under permissive licences (BSD, MIT) or the GCC runtime's exception.
# --exclude-libs keeps every symbol of the archives out of the programs'
# dynamic symbol tables, so nothing linked in can clash with the libraries
# loaded.
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(DOUBLE_CONVERSION REQUIRED IMPORTED_TARGET double-conversion)

# Debian 11's re2.pc asks for -std=c++11, which would override C++20 (see
# RE2 below).
function(drop_language_standard target)
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(options)
    list(FILTER options EXCLUDE REGEX "^-std=")
    set_property(TARGET ${target} PROPERTY INTERFACE_COMPILE_OPTIONS "${options}")
  endif()
endfunction()

# Makes `target` link the static archive `archive` (found in the directories
# pkg-config named) instead of the shared library.
function(link_static_archive target archive)
  get_target_property(directories ${target} INTERFACE_LINK_DIRECTORIES)
  if(NOT directories)
    set(directories "")
  endif()
  find_library(${archive}_PATH NAMES ${archive} HINTS ${directories} REQUIRED)
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${${archive}_PATH} Threads::Threads)
  message(STATUS "${target} links ${${archive}_PATH}")
endfunction()

foreach(target PkgConfig::UTF8PROC PkgConfig::DOUBLE_CONVERSION)
  drop_language_standard(${target})
endforeach()

# The tests alone use RE2 (PkgConfig::RE2), always the shared library: the
# programs carry no regular-expression engine. The test support library
# (tests/CMakeLists.txt) passes it on to every test that links it.
if(BUILD_TESTING)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  drop_language_standard(PkgConfig::RE2)
endif()

if(PORTABLE)
  link_static_archive(PkgConfig::UTF8PROC libutf8proc.a)
  link_static_archive(PkgConfig::DOUBLE_CONVERSION libdouble-conversion.a)
  add_link_options(-static-libstdc++ -static-libgcc LINKER:--as-needed LINKER:--exclude-libs,ALL)
  # Older symbol versions of a few libm functions (see the file).
  add_compile_options(-include ${CMAKE_CURRENT_LIST_DIR}/glibc_2_28_symbols.h)
  include(${CMAKE_CURRENT_LIST_DIR}/package_build.cmake)
endif()
