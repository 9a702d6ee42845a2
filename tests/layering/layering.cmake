# The layer check (cmake/check_layers.cmake), shown to catch what it must
# and to accept what it may, and run over this tree's compiled objects.
set(VYK_LAYER_CHECK ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)

# Over tree/: every spelling of an upward include (quoted, angle, relative,
# "sql/..." resolving to the engine's nested sql folder, inside a .inc file)
# and a folder of no layer are refused, the lower layers' headers reached by
# each spelling are not (tree/offences.txt).
add_test(NAME layer_check_resolves_every_spelling
         COMMAND ${CMAKE_COMMAND} -DVYK_CHECK=${VYK_LAYER_CHECK}
                 -DVYK_SOURCE_ROOT=${CMAKE_CURRENT_LIST_DIR}/tree/src
                 -DVYK_LAYER_MAP=${CMAKE_CURRENT_LIST_DIR}/tree/layer_map.cmake
                 -DVYK_EXPECTED=${CMAKE_CURRENT_LIST_DIR}/tree/offences.txt
                 -P ${CMAKE_CURRENT_LIST_DIR}/expect_offences.cmake)

# The check of the compiled includes reads ninja's deps log, after the build.
if(CMAKE_GENERATOR STREQUAL "Ninja")
  # Over compiled/, built for the test as this tree is built (ccache, where
  # present, hands the compiler paths relative to the tree): an include that
  # only the compiler resolves is refused.
  add_test(NAME layer_check_reads_the_deps_log
           COMMAND ${CMAKE_COMMAND} -DVYK_CHECK=${VYK_LAYER_CHECK}
                   -DVYK_PROJECT=${CMAKE_CURRENT_LIST_DIR}/compiled
                   -DVYK_SOURCE_ROOT=${CMAKE_CURRENT_LIST_DIR}/compiled/src
                   -DVYK_BUILD_TREE=${CMAKE_CURRENT_BINARY_DIR}/layering-compiled
                   -DVYK_NINJA=${CMAKE_MAKE_PROGRAM} -DVYK_CXX=${CMAKE_CXX_COMPILER}
                   -DVYK_CXX_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
                   -DVYK_EXPECTED=${CMAKE_CURRENT_LIST_DIR}/compiled/offences.txt
                   -P ${CMAKE_CURRENT_LIST_DIR}/expect_offences.cmake)
  # This tree: what its layers' objects resolved.
  add_test(NAME layer_check_of_this_tree
           COMMAND ${CMAKE_COMMAND} -DVYK_SOURCE_ROOT=${PROJECT_SOURCE_DIR}/src
                   -DVYK_LAYER_MAP=${CMAKE_BINARY_DIR}/layers/layer_map.cmake
                   -DVYK_BUILD_TREE=${CMAKE_BINARY_DIR} -DVYK_NINJA=${CMAKE_MAKE_PROGRAM}
                   -P ${VYK_LAYER_CHECK})
endif()

# The source check runs in every build of the tests, the ThreadSanitizer
# tree's (which builds vyk_tests alone) included.
add_dependencies(vyk_tests vyk_layer_check)
