# The crash check: a writer killed with SIGKILL at random moments, its
# acknowledged writes verified after each reopen (crash_check.cpp). The suite
# runs a few seconds of it; scripts/crash_test.sh runs 200 kills.
add_executable(crash_check ${CMAKE_CURRENT_LIST_DIR}/crash_check.cpp ${CMAKE_CURRENT_LIST_DIR}/kv_workload.cpp
               ${CMAKE_CURRENT_LIST_DIR}/sql_workload.cpp)
target_include_directories(crash_check PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(crash_check PRIVATE vyk)
add_dependencies(vyk_tests crash_check)
add_test(NAME crash_check COMMAND crash_check ${CMAKE_CURRENT_BINARY_DIR}/crash_check_runs 12 400)
set_tests_properties(crash_check PROPERTIES ${VYK_TIMED_TEST_PROPERTIES})
