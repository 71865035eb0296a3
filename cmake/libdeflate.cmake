# libdeflate, one version for every program, so that the Windows and the native maker write the
# same bytes: the Windows programs build it here from Debian's source package (scripts/setup
# unpacks it under build/libdeflate), the native ones link libdeflate-dev's static library of the
# same version. Two targets: tvdeflate_pack (the maker's zlib compressor, built for speed) and
# tvdeflate_unpack (the stub's zlib decompressor, its sections apart so that the stub's link
# keeps only what it calls).
set(TV_LIBDEFLATE_VERSION 1.14)

function(tv_check_libdeflate_version header)
  file(STRINGS "${header}" line REGEX "#define LIBDEFLATE_VERSION_STRING")
  if(NOT line MATCHES "\"${TV_LIBDEFLATE_VERSION}\"")
    message(FATAL_ERROR "${header} is not libdeflate ${TV_LIBDEFLATE_VERSION} (${line}): "
                        "every program must pack with the same version")
  endif()
endfunction()

if(SFX_WINDOWS)
  set(TV_LIBDEFLATE_SOURCE
      "${CMAKE_SOURCE_DIR}/build/libdeflate/libdeflate-${TV_LIBDEFLATE_VERSION}"
      CACHE PATH "libdeflate's source tree (scripts/setup unpacks it)")
  if(NOT EXISTS "${TV_LIBDEFLATE_SOURCE}/libdeflate.h")
    message(FATAL_ERROR "No libdeflate source at ${TV_LIBDEFLATE_SOURCE}: run scripts/setup")
  endif()
  tv_check_libdeflate_version("${TV_LIBDEFLATE_SOURCE}/libdeflate.h")
  set(lib "${TV_LIBDEFLATE_SOURCE}/lib")
  set(common "${lib}/utils.c" "${lib}/adler32.c" "${lib}/x86/cpu_features.c")
  add_library(tvdeflate_pack STATIC "${lib}/deflate_compress.c" "${lib}/zlib_compress.c" ${common})
  target_compile_options(tvdeflate_pack PRIVATE -O2)
  add_library(tvdeflate_unpack STATIC "${lib}/deflate_decompress.c" "${lib}/zlib_decompress.c"
                                      ${common})
  target_compile_options(tvdeflate_unpack PRIVATE -O2 -ffunction-sections -fdata-sections
                         -fno-asynchronous-unwind-tables)
  foreach(t tvdeflate_pack tvdeflate_unpack)
    target_include_directories(${t} SYSTEM PUBLIC "${TV_LIBDEFLATE_SOURCE}")
  endforeach()
else()
  find_path(TV_LIBDEFLATE_INCLUDE libdeflate.h)
  find_library(TV_LIBDEFLATE_ARCHIVE NAMES libdeflate.a)
  if(NOT TV_LIBDEFLATE_INCLUDE OR NOT TV_LIBDEFLATE_ARCHIVE)
    message(FATAL_ERROR "No static libdeflate (libdeflate-dev): run scripts/setup")
  endif()
  tv_check_libdeflate_version("${TV_LIBDEFLATE_INCLUDE}/libdeflate.h")
  foreach(t tvdeflate_pack tvdeflate_unpack)
    add_library(${t} INTERFACE)
    target_include_directories(${t} INTERFACE "${TV_LIBDEFLATE_INCLUDE}")
    target_link_libraries(${t} INTERFACE "${TV_LIBDEFLATE_ARCHIVE}")
  endforeach()
endif()
