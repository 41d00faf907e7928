# Module resources: every file resources/<TYPE>/<NAME> becomes one entry of a byte table
# compiled into the program (see platform/Resources.h).
#
# Included from the top CMakeLists.txt, this file defines the library pwk_resources (the
# generated table) and pwk_link_resources(target). Run with cmake -P, it is the generator:
#   cmake -DPWK_RES_DIR=<resources folder> -DPWK_RES_OUT=<table .cpp> -P Resources.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT PWK_RES_DIR OR NOT PWK_RES_OUT)
    message(FATAL_ERROR "PWK_RES_DIR and PWK_RES_OUT are required")
  endif()
  set(files "")
  if(IS_DIRECTORY "${PWK_RES_DIR}")
    file(GLOB files LIST_DIRECTORIES false RELATIVE "${PWK_RES_DIR}" "${PWK_RES_DIR}/*/*")
  endif()
  list(SORT files)
  set(arrays "")
  set(entries "")
  set(count 0)
  foreach(rel IN LISTS files)
    get_filename_component(type "${rel}" DIRECTORY)
    get_filename_component(name "${rel}" NAME)
    # Hidden files (.gitkeep and the like) are not resources.
    if(name MATCHES "^\\." OR type MATCHES "^\\.")
      continue()
    endif()
    file(READ "${PWK_RES_DIR}/${rel}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    if(size EQUAL 0)
      set(bytes "0")
    else()
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    endif()
    foreach(var type name)
      string(REPLACE "\\" "\\\\" ${var} "${${var}}")
      string(REPLACE "\"" "\\\"" ${var} "${${var}}")
    endforeach()
    string(APPEND arrays "alignas(16) const unsigned char kRes${count}[] = {${bytes}};\n")
    string(APPEND entries "    {\"${type}\", \"${name}\", kRes${count}, ${size}},\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    set(entries "    {\"\", \"\", nullptr, 0},\n")
  endif()
  set(content "// Generated from the resources folder at build time; do not edit.
#include \"platform/Resources.h\"

namespace {
${arrays}}  // namespace

extern const TResourceEntry PwkResourceTable[] = {
${entries}};
extern const size_t PwkResourceCount = ${count};
")
  # Rewrite only on change, so an unchanged table is not recompiled.
  set(old "")
  if(EXISTS "${PWK_RES_OUT}")
    file(READ "${PWK_RES_OUT}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${PWK_RES_OUT}" "${content}")
  endif()
  return()
endif()

set(PWK_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/resources)
file(GLOB PWK_RESOURCE_FILES LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PWK_RESOURCE_DIR}/*/*)
# The list's hash is part of the command, so adding or removing a resource regenerates.
string(MD5 PWK_RESOURCE_LIST_HASH "${PWK_RESOURCE_FILES}")
set(PWK_RESOURCE_TABLE ${CMAKE_BINARY_DIR}/generated/PwkResourceTable.cpp)
add_custom_command(
  OUTPUT ${PWK_RESOURCE_TABLE}
  COMMAND ${CMAKE_COMMAND} -DPWK_RES_DIR=${PWK_RESOURCE_DIR} -DPWK_RES_OUT=${PWK_RESOURCE_TABLE}
          -DPWK_RES_LIST=${PWK_RESOURCE_LIST_HASH} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${PWK_RESOURCE_FILES} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding module resources"
  VERBATIM)
add_library(pwk_resources STATIC ${PWK_RESOURCE_TABLE})
target_include_directories(pwk_resources PRIVATE ${CMAKE_SOURCE_DIR})

# Links the resource table into a library or program that looks resources up.
function(pwk_link_resources target)
  if(TARGET ${target})
    target_link_libraries(${target} PUBLIC pwk_resources)
  endif()
endfunction()
