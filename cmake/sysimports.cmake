# System DLLs from the system folder only. sfx_system_imports(<target> <dll>...) links a target
# against run-time import tables of the named system DLLs (instead of the toolchain's import
# libraries) and checks after each build that its image imports nothing but kernel32 and the
# DLLs given after ALLOW.
#
#   sfx_system_imports(sfxhead user32 gdi32 shell32)
#   sfx_system_imports(tolvane user32 ... ALLOW msvcrt)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(SFX_SYSIMPORTS_TOOL ${CMAKE_CURRENT_LIST_DIR}/sysimports.py)
set(SFX_CHECK_IMPORTS_TOOL ${CMAKE_CURRENT_LIST_DIR}/check_imports.py)
set(SFX_SYSIMPORTS_DIR ${CMAKE_BINARY_DIR}/sysimports)
file(MAKE_DIRECTORY ${SFX_SYSIMPORTS_DIR})

# The tables call the loader sfxsysdlls (shared/CMakeLists.txt).

function(sfx_system_import_table dll)
  if(TARGET sysimp_${dll})
    return()
  endif()
  find_library(SFX_IMPORT_LIBRARY_${dll} NAMES lib${dll}.a REQUIRED)
  set(table ${SFX_SYSIMPORTS_DIR}/${dll}.c)
  add_custom_command(OUTPUT ${table}
    COMMAND Python3::Interpreter ${SFX_SYSIMPORTS_TOOL} ${CMAKE_NM}
            ${SFX_IMPORT_LIBRARY_${dll}} ${dll}.dll ${table}
    DEPENDS ${SFX_SYSIMPORTS_TOOL} ${SFX_IMPORT_LIBRARY_${dll}}
    COMMENT "Writing the run-time import table of ${dll}.dll")
  add_library(sysimp_${dll} STATIC ${table})
  target_link_libraries(sysimp_${dll} INTERFACE sfxsysdlls)
endfunction()

function(sfx_system_imports target)
  cmake_parse_arguments(PARSE_ARGV 1 SYS "" "" "ALLOW")
  foreach(dll IN LISTS SYS_UNPARSED_ARGUMENTS)
    sfx_system_import_table(${dll})
    target_link_libraries(${target} PRIVATE sysimp_${dll})
  endforeach()
  target_link_libraries(${target} PRIVATE sfxsysdlls kernel32)
  set(allowed kernel32.dll)
  foreach(dll IN LISTS SYS_ALLOW)
    list(APPEND allowed ${dll}.dll)
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND Python3::Interpreter ${SFX_CHECK_IMPORTS_TOOL} $<TARGET_FILE:${target}> ${allowed}
    COMMENT "Checking what ${target} imports at start-up")
endfunction()
