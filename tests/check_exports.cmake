# Compares the dynamic symbols a shared library defines with the calls that
# pagino.h marks PAGINO_API.  (The linker's version script is made from the
# same calls; this holds the header, the code's marks and the script
# together.)
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE nm_out
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [A-Za-z_][A-Za-z0-9_@.]*" lines "${nm_out}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+ ([A-Za-z]) (.*)$" "\\1;\\2" parts "${line}")
  list(GET parts 0 kind)
  list(GET parts 1 name)
  # Markers the linker adds (_init, _fini, version nodes) are not calls.
  if(kind STREQUAL "A" OR name MATCHES "^_(init|fini)$")
    continue()
  endif()
  list(APPEND exported ${name})
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/header_calls.cmake)
pagino_header_calls(${HEADER} documented)

list(SORT exported)
list(SORT documented)
if(NOT exported STREQUAL documented)
  message(FATAL_ERROR "exported symbols differ from the header\n  exported:   ${exported}\n  documented: ${documented}")
endif()
list(LENGTH documented n)
message(STATUS "${n} documented calls, all exported, nothing else")
