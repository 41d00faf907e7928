# Header check: every header of every subsystem library must compile alone (it includes
# what it uses of ours) and all of them together in one translation unit (no name is declared
# twice in two ways). The headers are globbed, so a new header or library is covered
# without a CMake edit. The check is part of the normal build; a ctest rebuilds it too.
#
# The alone check is a translation unit per header, some 460 of them of about a processor-
# second each uncached. A build may check a share of them alone
# (PWK_HEADER_CHECK_SHARE "I/N": the headers whose name hashes to I modulo N) and besides
# that share the headers named in PWK_HEADER_CHECK_CHANGED (those the tested commit changes);
# CI turns the share with the commit's number (scripts/test.sh), so every header is checked
# alone within N commits and in every commit that edits it. Empty: every header, every build.
# All headers together are checked in every build.
set(PWK_HEADER_CHECK_SHARE "" CACHE STRING "Share I/N of the headers checked alone (empty: all)")
set(PWK_HEADER_CHECK_CHANGED "" CACHE STRING "Headers (source-relative) checked alone whatever the share")
set(pwk_header_share_index "")
if(PWK_HEADER_CHECK_SHARE MATCHES "^([0-9]+)/([1-9][0-9]*)$")
  set(pwk_header_share_index ${CMAKE_MATCH_1})
  set(pwk_header_share_count ${CMAKE_MATCH_2})
elseif(NOT PWK_HEADER_CHECK_SHARE STREQUAL "")
  message(FATAL_ERROR "PWK_HEADER_CHECK_SHARE is \"I/N\" or empty, not \"${PWK_HEADER_CHECK_SHARE}\"")
endif()
set(pwk_header_check_dir ${CMAKE_BINARY_DIR}/header_check)
set(pwk_header_check_sources "")
set(pwk_any_header FALSE)
set(pwk_all_headers_text "// Generated: every subsystem header in one translation unit.\n")
foreach(dir IN LISTS PWK_SUBSYSTEM_DIRS)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${dir}/*.h)
  list(SORT headers)
  foreach(header IN LISTS headers)
    string(APPEND pwk_all_headers_text "#include \"${header}\"\n")
    set(pwk_any_header TRUE)
    if(NOT pwk_header_share_index STREQUAL "" AND NOT header IN_LIST PWK_HEADER_CHECK_CHANGED)
      # The share by the name's hash: a new header does not move the others to another share.
      string(SHA1 hash "${header}")
      string(SUBSTRING "${hash}" 0 6 hash)
      math(EXPR share "0x${hash} % ${pwk_header_share_count}")
      if(NOT share EQUAL pwk_header_share_index)
        continue()
      endif()
    endif()
    string(MAKE_C_IDENTIFIER ${header} stem)
    set(source ${pwk_header_check_dir}/alone_${stem}.cpp)
    # Included twice: the second inclusion must add nothing.
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n#include \"${header}\"\n" @ONLY)
    list(APPEND pwk_header_check_sources ${source})
  endforeach()
endforeach()
if(pwk_any_header)
  set(all_source ${pwk_header_check_dir}/all_headers.cpp)
  file(CONFIGURE OUTPUT ${all_source} CONTENT "${pwk_all_headers_text}" @ONLY)
  add_library(header_check OBJECT ${all_source} ${pwk_header_check_sources})
  foreach(lib IN LISTS PWK_SUBSYSTEMS)
    if(TARGET ${lib})
      target_link_libraries(header_check PRIVATE ${lib})
    endif()
  endforeach()
  target_include_directories(header_check PRIVATE ${CMAKE_SOURCE_DIR})
  # The standard headers our headers use most, precompiled once: parsing them again for
  # each header was most of this check's time (a third of the whole build). The check
  # thereby covers our own includes; a header that forgets one of these standard headers
  # still passes it.
  target_precompile_headers(header_check PRIVATE ${PWK_STD_PCH_HEADERS})
  pwk_pch_reproducible(header_check)
  # Parsed and checked, not compiled: nothing links these objects.
  set_target_properties(header_check PROPERTIES CXX_COMPILER_LAUNCHER "${CMAKE_SOURCE_DIR}/cmake/syntax-only.sh")
  if(PWK_TESTS)
    add_test(NAME build.header_check COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target header_check)
  endif()
endif()
