# What the static router build links in place of the host's shared
# libraries (included by CMakeLists.txt when VENNICK_ROUTER is on):
# OpenSSL's HMAC interface over mbed TLS, and the static dependencies of
# libcurl, which CMake's FindCURL does not add.
pkg_check_modules(MBEDTLS REQUIRED IMPORTED_TARGET mbedtls)
find_package(ZLIB REQUIRED)
add_library(vn_openssl_compat STATIC ${PROJECT_SOURCE_DIR}/src/compat/hmac_mbedtls.cc)
target_include_directories(vn_openssl_compat PUBLIC ${PROJECT_SOURCE_DIR}/src/compat)
target_link_libraries(vn_openssl_compat PUBLIC PkgConfig::MBEDTLS)
add_library(OpenSSL::Crypto ALIAS vn_openssl_compat)
add_library(vn_openssl_none INTERFACE)
add_library(OpenSSL::SSL ALIAS vn_openssl_none)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES PkgConfig::MBEDTLS ZLIB::ZLIB)
# musl has a crypt.h of its own, which the compiler finds among its system
# headers, searched before any other system directory (and a directory
# given both ways counts as a system one): the libraries' headers (among
# them libxcrypt's crypt.h) are plain include directories, searched first.
set(CMAKE_NO_SYSTEM_FROM_IMPORTED ON)
