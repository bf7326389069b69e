# Every outside dependency, found once and in one way, here; modules and tests
# only link the imported targets. The C libraries of the desktop stack come
# through pkg-config (IMPORTED_TARGET, PkgConfig::<NAME>); libraries that ship
# a CMake package, and those CMake has a module for, through find_package.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkitgtk-6.0)
# The print dialog (GtkPrintUnixDialog) comes with GTK in a pkg-config module of its own.
pkg_check_modules(GTK4_UNIX_PRINT REQUIRED IMPORTED_TARGET gtk4-unix-print)
pkg_check_modules(BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
# Packaging renders the icon containers with it (packaging/icon_containers.py);
# the tests run their scenarios with it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Tests and benchmarks only: a packager's build (BUILD_TESTING=OFF) needs none
# of these.
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  find_program(CLANG_FORMAT clang-format REQUIRED)
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()
