# Fails if a source compares message texts: parts report failures by status
# (base/status.h), and a comparison of texts would make the words an
# interface again.  Caught, line by line (comments dropped):
#   - a message-like literal ("png: ...", "pagino_...", "pdf_write...",
#     "zo_...", or any with ": " in it) on a line that compares, calls the
#     strcmp family or searches (find, rfind, starts_with, compare, strstr);
#   - a strcmp-family call on a message, a call's name or a message constant
#     (msg, message, call, failure, kFooMsg..., msg_..., ...last_error);
#   - == or != on a message constant (pointer identity), or on a message
#     against anything but a null pointer.
#
#   cmake -DFILES="a.cpp;b.h" -P check_message_compares.cmake
#       fails when any file has such a line;
#   cmake -DFILES=... -DEACH_FLAGGED=ON -P check_message_compares.cmake
#       fails unless every file has one (the check's own test).
#
# Sources are read as text, not as CMake lists, which semicolons and
# unbalanced brackets in code would split wrongly.
cmake_policy(SET CMP0007 NEW)

# A literal is taken whole, left to right, so that the text between two
# literals is never read as one.
set(literal_any "\"([^\"\\\\]|\\\\.)*\"")
set(message_like "^\"(pagino_|zo_|pdf_write|png: |jpeg: |.*: )")
set(compares "(==|!=|strn?(case)?cmp|memcmp|strstr|\\.r?find *\\(|starts_with|\\.compare *\\()")
set(message_name "(msg|message|call|failure|k[A-Za-z0-9_]*Msg[A-Za-z0-9_]*|msg_[a-z0-9_]+|[a-z_]*last_error)")
set(constant "(k[A-Za-z0-9_]*Msg[A-Za-z0-9_]*|msg_[a-z0-9_]+)")
set(cmp_on_name "(strn?(case)?cmp|memcmp|strstr) *\\((.*[^A-Za-z0-9_])?${message_name}([^A-Za-z0-9_]|$)")
set(identity "((==|!=) *${constant}([^A-Za-z0-9_]|$))|(([^A-Za-z0-9_]|^)${constant} *(==|!=))")
set(on_message "([^A-Za-z0-9_>.]|^)(msg|message) *(==|!=) *([A-Za-z_][A-Za-z0-9_]*)")

# Whether one line of code (no comment) compares message texts.
function(compares_texts code out)
  set(rest "${code}")
  set(has_message_literal OFF)
  while(rest MATCHES "${literal_any}")
    set(lit "${CMAKE_MATCH_0}")
    if(lit MATCHES "${message_like}")
      set(has_message_literal ON)
    endif()
    string(FIND "${rest}" "${lit}" at)
    string(LENGTH "${lit}" len)
    math(EXPR after "${at} + ${len}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
  endwhile()
  set(bad OFF)
  if(has_message_literal AND code MATCHES "${compares}")
    set(bad ON)
  elseif(code MATCHES "${cmp_on_name}" OR code MATCHES "${identity}")
    set(bad ON)
  elseif(code MATCHES "${on_message}" AND NOT CMAKE_MATCH_4 MATCHES "^(nullptr|NULL)$")
    set(bad ON)
  endif()
  set(${out} ${bad} PARENT_SCOPE)
endfunction()

set(found "")
set(unflagged "")
set(count 0)
foreach(file IN LISTS FILES)
  if(file STREQUAL "")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  file(READ "${file}" rest)
  set(n 0)
  set(flagged OFF)
  while(NOT rest STREQUAL "")
    math(EXPR n "${n} + 1")
    string(FIND "${rest}" "\n" eol)
    if(eol EQUAL -1)
      set(line "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${eol} line)
      math(EXPR next "${eol} + 1")
      string(SUBSTRING "${rest}" ${next} -1 rest)
    endif()
    string(REGEX REPLACE "//.*$" "" code "${line}")
    compares_texts("${code}" bad)
    if(bad)
      set(flagged ON)
      string(APPEND found "\n  ${file}:${n}: ${line}")
    endif()
  endwhile()
  if(NOT flagged)
    string(APPEND unflagged " ${file}")
  endif()
endforeach()

if(EACH_FLAGGED)
  if(NOT unflagged STREQUAL "")
    message(FATAL_ERROR "these comparisons of texts went unnoticed:${unflagged}")
  endif()
  message(STATUS "each of ${count} files flagged:${found}")
elseif(NOT found STREQUAL "")
  message(FATAL_ERROR "message texts compared:${found}")
else()
  message(STATUS "${count} files compare no message texts")
endif()
