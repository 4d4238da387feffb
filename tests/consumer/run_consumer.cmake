# Installs the library into a temporary prefix, then builds and runs a C99
# program against it through find_package(pagino) and through pkg-config,
# linked with the shared library and with the archive; the archive's
# programs run once the shared library is gone.  The CMake package serves
# the versions it promises to and no other.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
set(input ${CORPUS}/jpeg/testorig.jpg)

# Configures the find_package consumer in WORK_DIR/<name> asking for version
# `want` and linking `target`; sets <name>_configured.
function(configure_consumer name want target)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/${name}
            -DCMAKE_PREFIX_PATH=${prefix} -DPAGINO_WANT=${want} -DPAGINO_TARGET=${target}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(${name}_configured TRUE PARENT_SCOPE)
  else()
    set(${name}_configured FALSE PARENT_SCOPE)
  endif()
endfunction()

function(run_consumer program pdf what)
  execute_process(COMMAND ${program} ${input} ${WORK_DIR}/${pdf} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${what} consumer failed")
  endif()
  execute_process(COMMAND qpdf --check ${WORK_DIR}/${pdf} RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qpdf --check fails on the ${what} consumer's ${pdf}")
  endif()
endfunction()

string(REPLACE "." ";" parts ${VERSION})
list(GET parts 0 major)
list(GET parts 1 minor)
foreach(kind shared static)
  if(kind STREQUAL "shared")
    set(target pagino::pagino)
  else()
    set(target pagino::pagino_static)
  endif()
  configure_consumer(cmake-${kind} ${major}.${minor} ${target})
  if(NOT cmake-${kind}_configured)
    message(FATAL_ERROR "configuring the find_package consumer (${kind}) failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-${kind} RESULT_VARIABLE rc
                  OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the find_package consumer (${kind}) failed")
  endif()
endforeach()
run_consumer(${WORK_DIR}/cmake-shared/consumer cmake-shared.pdf "find_package (shared)")

# Versions: the same major and minor one serves, with any patch; a later
# minor or major version does not; before 1.0 an earlier minor one does not
# either, after it it does.
set(cases "${major}.${minor}.0:TRUE" "${major}.${minor}.99:FALSE"
          "${major}.${minor}:TRUE" "${major}.99:FALSE" "99.0:FALSE")
if(minor GREATER 0)
  math(EXPR earlier "${minor} - 1")
  if(major EQUAL 0)
    list(APPEND cases "${major}.${earlier}:FALSE")
  else()
    list(APPEND cases "${major}.${earlier}:TRUE")
  endif()
endif()
foreach(case IN LISTS cases)
  string(REPLACE ":" ";" case ${case})
  list(GET case 0 want)
  list(GET case 1 expected)
  configure_consumer(version ${want} pagino::pagino)
  if(NOT version_configured STREQUAL expected)
    message(FATAL_ERROR "find_package(pagino ${want}) of ${VERSION}: found ${version_configured}")
  endif()
  file(REMOVE_RECURSE ${WORK_DIR}/version)
endforeach()

file(GLOB_RECURSE pc_files ${prefix}/*/pagino.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
# Builds the pkg-config consumer as `program` with pkg-config's flags for
# `how` (shared, or --static).
function(build_pc_consumer program)
  execute_process(COMMAND pkg-config --cflags --libs ${ARGN} pagino OUTPUT_VARIABLE flags
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know pagino")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND pkg-config --variable=libdir pagino OUTPUT_VARIABLE libdir
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND cc -std=c99 -Wall -Wextra -pedantic -Werror
                          ${SOURCE_DIR}/tests/consumer/consumer.c ${flags}
                          -Wl,-rpath,${libdir} -o ${program}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the pkg-config consumer (${ARGN}) failed")
  endif()
endfunction()
build_pc_consumer(${WORK_DIR}/pc-shared)
run_consumer(${WORK_DIR}/pc-shared pc-shared.pdf "pkg-config (shared)")

# Without the shared library the archive's programs still run, and
# pkg-config --static links the archive with what it needs.
file(GLOB shared_files ${prefix}/*/libpagino.so*)
if(NOT shared_files)
  message(FATAL_ERROR "no shared library installed")
endif()
file(REMOVE ${shared_files})
run_consumer(${WORK_DIR}/cmake-static/consumer cmake-static.pdf "find_package (static)")
build_pc_consumer(${WORK_DIR}/pc-static --static)
run_consumer(${WORK_DIR}/pc-static pc-static.pdf "pkg-config (static)")
