# Run by ctest (see pwk_test_suite): lists the GoogleTest suites of one test program and adds
# one test per suite, which runs that suite's tests in one process. A process per test costs
# the program's start-up and the leak check at its end for every test, which under the
# sanitizers came to a third of the test phase. The list is made again whenever the program
# is newer than it.
#   PWK_EXE   the test program
#   PWK_LIST  the file of add_test lines to write and include
# Suites whose tests each take long enough to run as entries of their own, in parallel
# (one process per test, so only where the tests outweigh the start-up).
set(pwk_split_suites ImagingIODispatch Filters/IEResampleOracle IEVectPainterTest)
if(NOT EXISTS "${PWK_LIST}" OR "${PWK_EXE}" IS_NEWER_THAN "${PWK_LIST}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${PWK_LIST}")
  execute_process(COMMAND "${PWK_EXE}" --gtest_list_tests
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
  set(lines "")
  if(NOT status EQUAL 0)
    # A program that cannot list its tests is one failing test, not a silent gap.
    get_filename_component(program "${PWK_EXE}" NAME)
    string(APPEND lines "add_test(\"${program}.listing\" \"${PWK_EXE}\" --gtest_list_tests)\n")
  else()
    string(REPLACE "\n" ";" rows "${listing}")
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
          string(APPEND lines "add_test(\"${suite}\" \"${PWK_EXE}\" \"--gtest_filter=${suite}.*\")\n")
        endif()
      elseif(NOT split EQUAL -1 AND row MATCHES "^  ([^ #]+)")
        set(test "${suite}.${CMAKE_MATCH_1}")
        string(APPEND lines "add_test(\"${test}\" \"${PWK_EXE}\" \"--gtest_filter=${test}\")\n"
                            "set_tests_properties(\"${test}\" PROPERTIES COST 50)\n")
      endif()
    endforeach()
  endif()
  file(WRITE "${PWK_LIST}" "${lines}")
endif()
include("${PWK_LIST}")
