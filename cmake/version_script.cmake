# Writes OUT, the shared library's version script: the calls HEADER
# declares are global, every other symbol local.
include(${CMAKE_CURRENT_LIST_DIR}/header_calls.cmake)
pagino_header_calls(${HEADER} calls)
list(JOIN calls ";\n    " calls)
file(CONFIGURE OUTPUT ${OUT} CONTENT "{\n  global:\n    ${calls};\n  local:\n    *;\n};\n")
