# pwk_subsystem(NAME [DIR folder] [DEPS targets...])
# One static library per subsystem folder, from every .cpp in it. Folders without code
# yet are skipped, and dependencies on such libraries are dropped.
set(PWK_SUBSYSTEMS "" CACHE INTERNAL "")
# The folders of those libraries (the header check globs their headers).
set(PWK_SUBSYSTEM_DIRS "" CACHE INTERNAL "")

function(pwk_subsystem name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  # A program's entry routine (main.cpp) belongs to its executable, not the library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(PWK_PCH)
    pwk_library_pch(${name})
  endif()
  if(PWK_UNITY AND NOT name IN_LIST PWK_UNITY_EXCLUDE)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PWK_UNITY_BATCH_SIZE})
  endif()
  if(PWK_FUZZ)
    # The fuzzer's coverage instrumentation (its C sources, added later, too).
    target_compile_options(${name} PRIVATE ${PWK_FUZZ_COVERAGE})
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep} OR dep MATCHES "::")
      target_link_libraries(${name} PUBLIC ${dep})
    endif()
  endforeach()
  set(PWK_SUBSYSTEMS ${PWK_SUBSYSTEMS} ${name} CACHE INTERNAL "")
  set(PWK_SUBSYSTEM_DIRS ${PWK_SUBSYSTEM_DIRS} ${ARG_DIR} CACHE INTERNAL "")
endfunction()

# The standard headers our code includes most. Parsing them again in every translation unit
# was about a quarter of a library object's compile time.
set(PWK_STD_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
    <cstring> <deque> <exception> <functional> <initializer_list> <map> <memory> <mutex>
    <shared_mutex> <string> <string_view> <thread> <type_traits> <typeinfo> <unordered_map>
    <utility> <vector>)

# pwk_library_pch(TARGET): the standard headers precompiled once for all subsystem
# libraries. The first library builds the precompiled header, the others reuse it; they share
# every compile flag, which reuse needs. A source file of ours that forgets one of these
# headers still compiles here; the header check (cmake/HeaderCheck.cmake) covers the headers.
function(pwk_library_pch target)
  get_property(owner GLOBAL PROPERTY PWK_LIBRARY_PCH_OWNER)
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    set_property(GLOBAL PROPERTY PWK_LIBRARY_PCH_OWNER ${target})
    target_precompile_headers(${target} PRIVATE ${PWK_STD_PCH_HEADERS})
    pwk_pch_reproducible(${target})
  endif()
endfunction()

# pwk_pch_reproducible(TARGET): without a timestamp in it, a precompiled header built from a
# fresh clone is the same file, and ccache can reuse the objects compiled against it.
function(pwk_pch_reproducible target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# pwk_test_suite(NAME DIR folder LIBS targets... [PCH headers...] [NOT_SERVED])
# One GoogleTest executable per subsystem from every .cpp under tests/<folder>. Its
# translation units share a precompiled header: GoogleTest, gmock, the standard headers
# of PWK_TEST_PCH_HEADERS and the suite's own heavy headers (PCH).
# NOT_SERVED: never from a fork server (a program with a thread before main).
function(pwk_test_suite name)
  cmake_parse_arguments(ARG "NOT_SERVED" "DIR" "LIBS;PCH" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(libs "")
  foreach(lib IN LISTS ARG_LIBS)
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  add_executable(${name} ${sources})
  # Makes a missing temporary folder at start, as the worker does.
  target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TempFolderAtStart.cpp)
  target_link_libraries(${name} PRIVATE ${libs} pwk_testsupport GTest::gtest_main GTest::gmock)
  # The source folder is baked in, so a test program runs from any folder; the environment
  # variable PWK_SOURCE_DIR overrides it (testsupport::SourceDir()).
  target_compile_definitions(${name} PRIVATE PWK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The CI build gives its programs line tables; the tests' own code goes without: a failed
  # check names its file and line itself, the library frames of a sanitizer report keep
  # theirs, and the tests' line tables were a sixth of their compile time.
  if(PWK_FUZZ AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE -g0)
  endif()
  if(PWK_PCH)
    pwk_test_pch(${name} ${ARG_PCH})
  endif()
  if(PWK_UNITY AND name IN_LIST PWK_UNITY_TESTS)
    pwk_unity_groups(${name} ${sources})
  endif()
  # In the CI build the program's runs come from a fork server too (tools/CMakeLists.txt):
  # tests/NAME is then the client and tests/real/NAME the program, which each entry would
  # otherwise start afresh (the sanitizer's set-up, the registration of every test).
  set(run "$<TARGET_FILE:${name}>")
  if(PWK_TOOL_SERVER AND NOT ARG_NOT_SERVED)
    pwk_served_tool(${name} ${CMAKE_CURRENT_BINARY_DIR})
    set(run "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  endif()
  # One ctest test per GoogleTest suite, listed when ctest runs (cmake/GTestSuites.cmake).
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
       "set(PWK_EXE \"${run}\")\nset(PWK_PROGRAM \"$<TARGET_FILE:${name}>\")\nset(PWK_LIST \"${list_file}\")\ninclude(\"${CMAKE_SOURCE_DIR}/cmake/GTestSuites.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# pwk_test_pch(TARGET [headers...]): precompiles the test headers for TARGET. Only headers
# that exist in this tree are taken, so a suite may name one that has not landed yet.
function(pwk_test_pch target)
  set(headers ${PWK_TEST_PCH_HEADERS})
  foreach(h IN LISTS ARGN)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${h})
      list(APPEND headers "${CMAKE_SOURCE_DIR}/${h}")
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  pwk_pch_reproducible(${target})
endfunction()

# pwk_unity_batches(VAR [RENAMED names...] SOURCES files...): sets VAR to the unity batches
# of the files, at most PWK_UNITY_BATCH_SIZE each, packed so that no two files of a batch
# declare one name, define a macro the other uses, or bring in a name the other declares
# (scripts/unity-groups.py; names in a namespace that only one file opens count for that file
# alone). A file's fixtures and helpers may thus take the short names that suit them.
# RENAMED: names every file declares and the build renames per file. Each batch is
# its files joined by "|"; a file that shares a batch with none is a batch of one. The batches
# are packed again whenever one of the files changes. Without Python, every file is alone.
find_program(PWK_PYTHON3 NAMES python3)
function(pwk_unity_batches var)
  cmake_parse_arguments(ARG "" "" "RENAMED;SOURCES" ${ARGN})
  if(NOT PWK_PYTHON3)
    set(${var} ${ARG_SOURCES} PARENT_SCOPE)
    return()
  endif()
  set(renamed "")
  if(ARG_RENAMED)
    string(REPLACE ";" "," names "${ARG_RENAMED}")
    set(renamed --renamed ${names})
  endif()
  execute_process(COMMAND ${PWK_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/unity-groups.py ${renamed}
                          ${CMAKE_SOURCE_DIR} ${PWK_UNITY_BATCH_SIZE} ${ARG_SOURCES}
                  OUTPUT_VARIABLE batches RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "scripts/unity-groups.py failed (${status})")
  endif()
  string(STRIP "${batches}" batches)
  string(REPLACE "\n" ";" batches "${batches}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_SOURCES}
               ${CMAKE_SOURCE_DIR}/scripts/unity-groups.py)
  set(${var} ${batches} PARENT_SCOPE)
endfunction()

# pwk_unity_groups(TARGET sources...): TARGET compiles the sources as the unity batches of
# pwk_unity_batches.
function(pwk_unity_groups target)
  pwk_unity_batches(batches SOURCES ${ARGN})
  set(index 0)
  foreach(batch IN LISTS batches)
    if(batch MATCHES "[|]")
      string(REPLACE "|" ";" members "${batch}")
      set_source_files_properties(${members} PROPERTIES UNITY_GROUP ${target}_${index})
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# pwk_pkg_check_modules(PREFIX [REQUIRED] IMPORTED_TARGET module...)
# pkg_check_modules with the same flags on every configure. A module whose --cflags name
# "-isystem DIR" (libzmq's, through Kerberos) has DIR moved into its include folders only on
# the configure that runs pkg-config; a later configure takes the cached flags, where the
# pair is still a compile option, and every user of the module compiles again. Here the pair
# always leaves the options of PkgConfig::PREFIX for its include folders (which an imported
# target already gives as -isystem).
macro(pwk_pkg_check_modules prefix)
  pkg_check_modules(${prefix} ${ARGN})
  if(TARGET PkgConfig::${prefix})
    pwk_pkg_isystem_to_includes(PkgConfig::${prefix})
  endif()
endmacro()

function(pwk_pkg_isystem_to_includes target)
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(NOT options)
    return()
  endif()
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT dirs)
    set(dirs "")
  endif()
  set(kept "")
  set(next_is_dir FALSE)
  foreach(option IN LISTS options)
    if(next_is_dir)
      set(next_is_dir FALSE)
      list(APPEND dirs "${option}")
    elseif(option STREQUAL "-isystem")
      set(next_is_dir TRUE)
    elseif(option MATCHES "^-isystem(.+)$")
      list(APPEND dirs "${CMAKE_MATCH_1}")
    else()
      list(APPEND kept "${option}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set_property(TARGET ${target} PROPERTY INTERFACE_COMPILE_OPTIONS "${kept}")
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${dirs}")
endfunction()

# pwk_optimize_sources(): the sanitized Debug build (the CI build) compiles the library files
# of PWK_OPTIMIZED_SOURCES at -O1, every other file at -O0. With both sanitizers a unit takes
# about three times as long to compile at -O1 as at -O0, and only these files' loops hold
# enough of the tests' time for -O1 to win that back in the test run. Called once all
# subsystem libraries exist, after their per-file settings. In a unity build the listed files
# of a library form batches of their own (generated units in the build folder, without the
# -O0 precompiled header: its standard headers are included in its place); a file compiled
# alone anyway (its own options, or kept out of the batches) just takes -O1.
function(pwk_optimize_sources)
  if(NOT ((PWK_SANITIZE OR PWK_FUZZ) AND CMAKE_BUILD_TYPE STREQUAL "Debug"))
    return()
  endif()
  set(wanted "")
  foreach(file IN LISTS PWK_OPTIMIZED_SOURCES)
    list(APPEND wanted "${CMAKE_SOURCE_DIR}/${file}")
  endforeach()
  set(found "")
  set(includes "")
  foreach(header IN LISTS PWK_STD_PCH_HEADERS)
    string(APPEND includes "#include ${header}\n")
  endforeach()
  set(units "")
  foreach(lib IN LISTS PWK_SUBSYSTEMS)
    get_target_property(sources ${lib} SOURCES)
    get_target_property(unity ${lib} UNITY_BUILD)
    set(batched "")
    foreach(source IN LISTS sources)
      if(NOT source IN_LIST wanted)
        continue()
      endif()
      list(APPEND found "${source}")
      get_source_file_property(alone "${source}" SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(options "${source}" COMPILE_OPTIONS)
      if(unity AND NOT alone AND NOT options)
        list(APPEND batched "${source}")
      else()
        set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS -O1)
        set_source_files_properties("${source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    if(NOT batched)
      continue()
    endif()
    # Batches of the library's size, in order, as its other batches are: the libraries'
    # files join in any batch (scripts/unity-clashes.py).
    list(LENGTH batched count)
    set(index 0)
    foreach(first RANGE 0 "${count}" ${PWK_UNITY_BATCH_SIZE})
      if(first EQUAL count)
        break()
      endif()
      list(SUBLIST batched ${first} ${PWK_UNITY_BATCH_SIZE} members)
      set(content "/* ${lib}: files compiled at -O1 (pwk_optimize_sources) */\n${includes}")
      foreach(member IN LISTS members)
        string(APPEND content "#include \"${member}\"\n")
      endforeach()
      set(unit "${CMAKE_BINARY_DIR}/optimized/${lib}_${index}.cpp")
      file(GENERATE OUTPUT "${unit}" CONTENT "${content}")
      list(APPEND units "${unit}")
      target_sources(${lib} PRIVATE "${unit}")
      set_source_files_properties("${unit}" PROPERTIES GENERATED ON COMPILE_OPTIONS -O1
                                  SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
      set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  # Units of an earlier list would stay in the build folder.
  file(GLOB stale "${CMAKE_BINARY_DIR}/optimized/*.cpp")
  foreach(unit IN LISTS stale)
    if(NOT unit IN_LIST units)
      file(REMOVE "${unit}")
    endif()
  endforeach()
  foreach(file IN LISTS wanted)
    if(NOT file IN_LIST found)
      message(FATAL_ERROR "PWK_OPTIMIZED_SOURCES names ${file}, which no subsystem library compiles")
    endif()
  endforeach()
endfunction()
