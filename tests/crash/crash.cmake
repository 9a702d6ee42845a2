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

# The power-loss check: the file changes of a workload journaled, power
# losses played at random points of the journal, and every write the
# database acknowledged as durable verified after each reopen
# (power_loss_check.cpp). It links the layers rather than libvyk.so, to arm
# the journal of util/file that the library's own copy would not see.
# scripts/power_loss_test.sh runs a long one.
add_executable(power_loss_check ${CMAKE_CURRENT_LIST_DIR}/power_loss_check.cpp
               ${CMAKE_CURRENT_LIST_DIR}/loss_oracle.cpp ${CMAKE_CURRENT_LIST_DIR}/loss_draw.cpp
               ${CMAKE_CURRENT_LIST_DIR}/injected_faults.cpp ${CMAKE_CURRENT_LIST_DIR}/kv_workload.cpp
               ${CMAKE_CURRENT_LIST_DIR}/sql_workload.cpp)
target_link_libraries(power_loss_check PRIVATE vyk_c_api)
add_dependencies(vyk_tests power_loss_check)
# Workloads, points of each, and operations of each: fewer and shorter
# under the sanitizers.
if(VYK_SANITIZE)
  set(power_loss_points 1 3 800)
else()
  set(power_loss_points 2 15)
endif()
add_test(NAME power_loss_check
         COMMAND power_loss_check ${CMAKE_CURRENT_BINARY_DIR}/power_loss_check_runs ${power_loss_points})
