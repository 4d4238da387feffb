# Every name the static library defines for the linker is one of the calls
# pagino.h documents or lies in the library's namespace: an application
# linking it statically may have functions of its own called like any of
# the library's parts.  Vague-linkage copies (templates, inline functions,
# vtables: kinds W, V and u) merge with an application's identical ones and
# are left aside.
execute_process(COMMAND nm -C --defined-only --extern-only ${LIB} OUTPUT_VARIABLE nm_out
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/header_calls.cmake)
pagino_header_calls(${HEADER} documented)

string(REPLACE ";" "\\;" nm_out "${nm_out}")
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(strays)
set(named 0)
foreach(line IN LISTS nm_lines)
  if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.+)$")
    continue()
  endif()
  set(kind ${CMAKE_MATCH_1})
  set(name "${CMAKE_MATCH_2}")
  if(NOT kind MATCHES "^[TDBRSGC]$")
    continue()
  endif()
  # The sanitizers' own marks beside each global.
  if(name MATCHES "^__(odr_asan|asan|ubsan|sancov|tsan)")
    continue()
  endif()
  math(EXPR named "${named} + 1")
  # A class's vtable, typeinfo and thunks are named for the class.
  string(REGEX REPLACE "^(typeinfo name|typeinfo|vtable|VTT|construction vtable|guard variable|non-virtual thunk|virtual thunk|covariant return thunk) (for|to) " "" name "${name}")
  if(name MATCHES "^pagino::")
    continue()
  endif()
  list(FIND documented "${name}" at)
  if(at EQUAL -1)
    list(APPEND strays "${name}")
  endif()
endforeach()
if(named EQUAL 0)
  message(FATAL_ERROR "nm listed no names in ${LIB}")
endif()
if(strays)
  list(REMOVE_DUPLICATES strays)
  string(REPLACE ";" "\n  " strays "${strays}")
  message(FATAL_ERROR "names outside the library's namespace:\n  ${strays}")
endif()
message(STATUS "${named} names, each a documented call or in namespace pagino")
