# Run by ctest (see pwk_test_suite): lists the GoogleTest suites of one test program and adds
# ctest entries that each run whole suites in one process. A process per test costs the
# program's start-up and the leak check at its end for every test, which under the
# sanitizers came to a third of the test phase; a process per small suite still cost a
# sixth. So neighbouring small suites share an entry, named after all of its suites joined
# by "+" (ctest -R SUITE still finds it); a suite of many tests has an entry of its own.
# The list is made again whenever the program is newer than it.
#   PWK_EXE      the test program as the entries run it
#   PWK_PROGRAM  its file, when PWK_EXE stands in front of it (a fork server's client)
#   PWK_LIST     the file of add_test lines to write and include
# Suites whose tests each take long enough to run as entries of their own, in parallel
# (one process per test, so only where the tests outweigh the start-up: a served start of
# the imaging tests costs about a third of a processor-second, its leak check included).
set(pwk_split_suites Filters/IEResampleOracle)
# Suites that take long as a whole: each keeps an entry of its own, started among the first
# (COST), so that no long entry is left for the end of the phase.
set(pwk_long_suites Proc ImagingVect BlendSimdEquivalence AnalysisPages RawCodec IEVectIEV ImagingView
    ToneColorTest ImagingViewSelection ImagingViewLayersFile OverlayTest ImagingIODispatch)
# An entry takes further suites until it holds this many tests or its name this many
# characters: each entry is a start of its program (with a fork server, a fork and the
# leak check at its end), so fewer, larger entries cost less processor time.
set(pwk_group_tests 32)
set(pwk_group_name 180)
if(NOT PWK_PROGRAM)
  set(PWK_PROGRAM "${PWK_EXE}")
endif()
# (Every program's file is read in one scope: each starts from its own state.)
set(listing_failed OFF)
if(NOT EXISTS "${PWK_LIST}" OR "${PWK_PROGRAM}" IS_NEWER_THAN "${PWK_LIST}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${PWK_LIST}")
  execute_process(COMMAND "${PWK_EXE}" --gtest_list_tests
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
  set(lines "")
  if(NOT status EQUAL 0)
    # A program that cannot list its tests is one failing test, not a silent gap: an entry
    # that fails whatever the program does by the time it runs (one that listed again could
    # pass with no case run). Its list is not kept, so the next ctest run lists again.
    get_filename_component(program "${PWK_EXE}" NAME)
    string(REGEX REPLACE "[^A-Za-z0-9 ._:/=+-]" "?" why "${status} ${errors}")
    string(SUBSTRING "${why}" 0 300 why)
    string(APPEND lines "add_test(\"${program}.listing\" /bin/sh -c \"echo '${program} could not "
                        "list its tests when ctest read its entries, so none of them ran: ${why}' >&2; exit 1\")\n")
    set(listing_failed ON)
  else()
    # Pass 1: the suites in listing order with their test counts; the split suites' tests.
    # Only names are read from the listing, and names hold no brackets, semicolons or
    # backslashes; the comments after them (a parameter's text) may, and to a CMake list an
    # unmatched "[" would join every later row into one element, hiding those tests.
    string(REGEX REPLACE "[][;\\]" "_" listing "${listing}")
    string(REPLACE "\n" ";" rows "${listing}")
    set(suites "")
    set(split -1)
    foreach(row IN LISTS rows)
      # Suite lines start in the first column and end in "." (a comment may follow for typed
      # and parameterised suites); test lines are indented; gtest_main's banner is skipped.
      if(row MATCHES "^Running main")
        continue()
      endif()
      if(row MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        # (list(FIND): ctest reads this file with the old policies, without if(IN_LIST).)
        list(FIND pwk_split_suites "${suite}" split)
        if(split EQUAL -1)
          list(APPEND suites "${suite}")
          set("count_${suite}" 0)
        endif()
      elseif(row MATCHES "^  ([^ #]+)")
        if(split EQUAL -1)
          math(EXPR "count_${suite}" "${count_${suite}} + 1")
        else()
          set(test "${suite}.${CMAKE_MATCH_1}")
          string(APPEND lines "add_test(\"${test}\" \"${PWK_EXE}\" \"--gtest_filter=${test}\")\n"
                              "set_tests_properties(\"${test}\" PROPERTIES COST 50)\n")
        endif()
      endif()
    endforeach()
    # Pass 2: neighbouring suites into entries.
    set(name "")
    set(filter "")
    set(tests 0)
    list(APPEND suites "")  # the end: flushes the last entry
    set(long -1)
    foreach(suite IN LISTS suites)
      if(NOT name STREQUAL "")
        string(LENGTH "${name}+${suite}" length)
        set(was_long ${long})
        list(FIND pwk_long_suites "${suite}" long)
        if(suite STREQUAL "" OR NOT tests LESS pwk_group_tests OR length GREATER pwk_group_name
           OR NOT long EQUAL -1 OR NOT was_long EQUAL -1)
          string(APPEND lines "add_test(\"${name}\" \"${PWK_EXE}\" \"--gtest_filter=${filter}\")\n")
          if(NOT was_long EQUAL -1)
            string(APPEND lines "set_tests_properties(\"${name}\" PROPERTIES COST 50)\n")
          endif()
          set(name "")
          set(filter "")
          set(tests 0)
        endif()
      else()
        list(FIND pwk_long_suites "${suite}" long)
      endif()
      if(suite STREQUAL "")
        break()
      endif()
      if(name STREQUAL "")
        set(name "${suite}")
        set(filter "${suite}.*")
      else()
        string(APPEND name "+${suite}")
        string(APPEND filter ":${suite}.*")
      endif()
      math(EXPR tests "${tests} + ${count_${suite}}")
    endforeach()
  endif()
  file(WRITE "${PWK_LIST}" "${lines}")
endif()
include("${PWK_LIST}")
if(listing_failed)
  file(REMOVE "${PWK_LIST}")
endif()
