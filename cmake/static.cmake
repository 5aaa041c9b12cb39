# The shipped program is one executable that needs nothing beside it but the C library: with QR_STATIC the
# third-party libraries are linked from static archives (a minimal libcurl built from Debian's curl source by
# scripts/static-curl.sh; OpenSSL, nghttp2, zlib, brotli, PCRE2, pugixml and libpsl from Debian's -dev
# packages), and quillrake itself also takes the C++ runtime statically. Every other program of the build
# (tests, benchmarks) links the same archives but keeps the shared C++ runtime.
#
# Included at the end of the top-level CMakeLists.txt: it only redirects the imported targets found there,
# so the layers keep naming CURL::libcurl, OpenSSL::SSL, ... whichever way the build links.

if(NOT QR_STATIC)
  return()
endif()

execute_process(
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/static-curl.sh
  OUTPUT_VARIABLE qr_curl_prefix
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE qr_curl_result)
if(NOT qr_curl_result EQUAL 0 OR NOT EXISTS "${qr_curl_prefix}/lib/libcurl.a")
  message(FATAL_ERROR "QR_STATIC: building the static libcurl failed (scripts/static-curl.sh); "
                      "configure with -DQR_STATIC=OFF to link the system's shared libraries instead")
endif()
message(STATUS "QR_STATIC: static libcurl from ${qr_curl_prefix}")

function(qr_static_archive var file)
  find_library(${var} NAMES ${file} NO_CACHE REQUIRED)
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# Points an imported library target at a static archive, for every configuration it was imported with.
function(qr_use_archive target archive)
  set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION ${archive})
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  if(configs)
    foreach(config IN LISTS configs)
      set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION_${config} ${archive})
    endforeach()
  endif()
endfunction()

qr_static_archive(qr_ssl_a libssl.a)
qr_static_archive(qr_crypto_a libcrypto.a)
qr_static_archive(qr_nghttp2_a libnghttp2.a)
qr_static_archive(qr_z_a libz.a)
qr_static_archive(qr_brotlidec_a libbrotlidec.a)
qr_static_archive(qr_brotlicommon_a libbrotlicommon.a)
qr_static_archive(qr_pcre2_a libpcre2-8.a)
qr_static_archive(qr_psl_a libpsl.a)
qr_static_archive(qr_idn2_a libidn2.a)
qr_static_archive(qr_unistring_a libunistring.a)

qr_use_archive(OpenSSL::Crypto ${qr_crypto_a})
qr_use_archive(OpenSSL::SSL ${qr_ssl_a})
# libcrypto loads its providers and engines through dlopen and starts threads.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads ${CMAKE_DL_LIBS})

qr_use_archive(CURL::libcurl ${qr_curl_prefix}/lib/libcurl.a)
set_target_properties(CURL::libcurl PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${qr_curl_prefix}/include
  INTERFACE_LINK_LIBRARIES
  "${qr_nghttp2_a};OpenSSL::SSL;OpenSSL::Crypto;${qr_brotlidec_a};${qr_brotlicommon_a};${qr_z_a};Threads::Threads")

set_property(TARGET PkgConfig::PCRE2 PROPERTY INTERFACE_LINK_LIBRARIES ${qr_pcre2_a})
qr_use_archive(ZLIB::ZLIB ${qr_z_a})
set_property(TARGET PkgConfig::BROTLIDEC PROPERTY INTERFACE_LINK_LIBRARIES "${qr_brotlidec_a};${qr_brotlicommon_a}")
# Debian's libpsl.a converts international names with libidn2, which needs libunistring; the program
# only hands it ASCII names, but the archive's one object refers to both.
set_property(TARGET PkgConfig::PSL PROPERTY INTERFACE_LINK_LIBRARIES "${qr_psl_a};${qr_idn2_a};${qr_unistring_a}")
set_property(TARGET pugixml::pugixml PROPERTY INTERFACE_LINK_LIBRARIES pugixml::static)

target_link_options(quillrake PRIVATE -static-libstdc++ -static-libgcc)

if(QR_TESTS)
  add_test(NAME shipped_binary_self_contained
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/static/self_contained.sh $<TARGET_FILE:quillrake>)
  # The program may not use every library yet; a probe linked the same way covers the whole set.
  add_executable(qr_static_probe ${CMAKE_SOURCE_DIR}/tests/static/probe.cpp)
  target_link_libraries(qr_static_probe PRIVATE qr_core pugixml::pugixml)
  target_link_options(qr_static_probe PRIVATE -static-libstdc++ -static-libgcc)
  add_test(NAME static_libraries
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/static/static_libraries.sh $<TARGET_FILE:qr_static_probe>)
  set_tests_properties(shipped_binary_self_contained static_libraries PROPERTIES LABELS "e2e;static" TIMEOUT 120)
endif()
