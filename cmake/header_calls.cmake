# The calls pagino.h declares: every declaration that starts a line with
# PAGINO_API, by name.  The shared library's version script is made from
# them, and the test of its exports holds them against what it exports.
function(pagino_header_calls header out)
  file(READ ${header} text)
  string(REGEX MATCHALL "\nPAGINO_API[^;(]*[ *]([a-z_][a-z0-9_]*)\\(" decls "${text}")
  set(names)
  foreach(decl IN LISTS decls)
    string(REGEX REPLACE ".*[ *]([a-z_][a-z0-9_]*)\\($" "\\1" name "${decl}")
    list(APPEND names ${name})
  endforeach()
  # A declaration the pattern did not read would go unexported unnoticed.
  string(REGEX MATCHALL "\nPAGINO_API " starts "${text}")
  list(LENGTH starts declared)
  list(LENGTH names read)
  if(NOT declared EQUAL read)
    message(FATAL_ERROR "${header}: ${declared} lines start with PAGINO_API, ${read} calls read")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
