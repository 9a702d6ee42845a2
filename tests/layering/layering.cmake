# The layer check over a small tree of its own (tree/): a lower layer that
# includes a higher one and a folder of no layer must both be reported, the
# higher layer's include of the lower one must not.
add_test(NAME layer_check_reports_offences
         COMMAND ${CMAKE_COMMAND} -DVYK_SOURCE_ROOT=${CMAKE_CURRENT_LIST_DIR}/tree/src
                 -DVYK_LAYER_MAP=${CMAKE_CURRENT_LIST_DIR}/tree/layer_map.cmake
                 -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
set_tests_properties(layer_check_reports_offences PROPERTIES
  PASS_REGULAR_EXPRESSION "src/loose/loose.hpp: its folder belongs to no layer.*src/low/low.hpp: layer low includes \"high/high.hpp\" of layer high"
  FAIL_REGULAR_EXPRESSION "src/high/")
