# The tool under valgrind's memcheck, with no suppressions: the PNG suite's
# pictures converted in both modes (a list, then a large picture alone,
# which takes the decode that unfilters while another thread inflates), and
# each damaged file alone, which must fail as a conversion, not as memcheck.
# No error of any kind, nor a lost block, is allowed.
#   cmake -DVALGRIND=... -DTOOL=... -DCORPUS=... -DLARGE=... -DWORK=... -P memcheck.cmake
file(MAKE_DIRECTORY ${WORK})
set(memcheck ${VALGRIND} -q --error-exitcode=99 --leak-check=full
    --errors-for-leak-kinds=definite,indirect)
file(GLOB all ${CORPUS}/pngsuite/*.png)
set(good)
set(damaged)
foreach(f IN LISTS all)
  get_filename_component(name ${f} NAME)
  if(name MATCHES "^x")
    list(APPEND damaged ${f})
  else()
    list(APPEND good ${f})
  endif()
endforeach()

function(check expected)
  execute_process(COMMAND ${memcheck} ${TOOL} -o ${WORK}/out.pdf ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected)
    message(FATAL_ERROR "memcheck on pagino ${ARGN}\nexit ${rc}, expected ${expected}\n${err}")
  endif()
endfunction()

foreach(mode compact stored)
  check(0 --compression ${mode} ${good})
  check(0 --compression ${mode} ${LARGE})
endforeach()
# The damaged files the decoder still reads (bad CRCs) convert; the rest fail.
foreach(f IN LISTS damaged)
  get_filename_component(name ${f} NAME)
  if(name MATCHES "^(xcsn0g01|xhdn0g08)")
    check(0 --compression stored ${f})
  else()
    check(1 --compression stored ${f})
  endif()
endforeach()
list(LENGTH good n_good)
list(LENGTH damaged n_damaged)
message(STATUS "memcheck: ${n_good} pictures in two modes, a large one, ${n_damaged} damaged files: clean")
