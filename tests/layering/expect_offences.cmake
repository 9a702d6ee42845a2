# Runs the layer check (VYK_CHECK) with VYK_SOURCE_ROOT and VYK_LAYER_MAP
# and fails unless the offences it lists are exactly those of VYK_EXPECTED,
# one a line: every case that must be refused is, and no legitimate include
# is. With VYK_PROJECT, first configures that project in VYK_BUILD_TREE
# (Ninja VYK_NINJA, compiler VYK_CXX, launcher VYK_CXX_LAUNCHER if any),
# builds it (ninja brings a tree of an earlier run up to date) and checks
# what its objects resolved; its layer map is the one its build writes.
cmake_minimum_required(VERSION 3.25)

set(check_args -DVYK_SOURCE_ROOT=${VYK_SOURCE_ROOT})
if(VYK_PROJECT)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${VYK_PROJECT} -B ${VYK_BUILD_TREE} -G Ninja
                          -DCMAKE_MAKE_PROGRAM=${VYK_NINJA} -DCMAKE_CXX_COMPILER=${VYK_CXX}
                          -DCMAKE_CXX_COMPILER_LAUNCHER=${VYK_CXX_LAUNCHER}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${VYK_BUILD_TREE} COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND check_args -DVYK_LAYER_MAP=${VYK_BUILD_TREE}/layers/layer_map.cmake
                         -DVYK_BUILD_TREE=${VYK_BUILD_TREE} -DVYK_NINJA=${VYK_NINJA})
else()
  list(APPEND check_args -DVYK_LAYER_MAP=${VYK_LAYER_MAP})
endif()

execute_process(COMMAND ${CMAKE_COMMAND} ${check_args} -P ${VYK_CHECK}
                RESULT_VARIABLE status ERROR_VARIABLE report)
# The check lists its offences one a line, indented under its message.
string(REGEX MATCHALL "\n    [^\n]+" found "${report}")
list(TRANSFORM found REPLACE "^\n    " "")
file(STRINGS ${VYK_EXPECTED} expected)
set(missing ${expected})
list(REMOVE_ITEM missing ${found})
set(unexpected ${found})
list(REMOVE_ITEM unexpected ${expected})
if(status EQUAL 0 OR missing OR unexpected)
  list(JOIN missing "\n  " missing)
  list(JOIN unexpected "\n  " unexpected)
  message(FATAL_ERROR "the layer check (exit status ${status}) missed:\n  ${missing}\n"
                      "and reported what it must not:\n  ${unexpected}\nits report:\n${report}")
endif()
