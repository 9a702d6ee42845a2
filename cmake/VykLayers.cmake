# vyk_layer(): one layer of the library, a static library vyk_<NAME> built
# from folders under src/.
#
#   vyk_layer(NAME <name> DIRS <folder>... [EXCLUDE <folder>...] [DEPS <layer>...]
#             [LIBS <target>...])
#
# DIRS are folders relative to src/, taken with their sub-folders, less the
# sub-folders that a layer declared before this one owns (so declare a layer
# of a nested folder below it, such as query/parser, before the layer of its
# enclosing folder) and less EXCLUDE, nested folders left to a layer declared
# after this one, above it (engine/sql over engine). DEPS are the layers
# directly below that this one uses; they must be declared already, so the
# order of the vyk_layer() calls is the order of the layers from the bottom
# up. LIBS are the third-party libraries that this layer's own code uses.
# Everything is linked PUBLIC, so a layer sees what its DEPS see; a folder
# with no .cpp file gives a header-only (INTERFACE) layer.
#
# vyk_close_layers() (after the last layer) adds vyk_all, every layer at
# once for the tests and tools that span them, and the build check that fails
# when a file under src/ includes a header of a layer that is not itself or
# below it, resolving each include as the compiler does, or when a folder
# under src/ belongs to no layer (cmake/check_layers.cmake, which also checks
# a built tree's objects; tests/layering runs that form as a test). It writes
# the layer map that both read to <build>/layers/layer_map.cmake.

set_property(GLOBAL PROPERTY VYK_LAYERS "")

function(vyk_layer)
  cmake_parse_arguments(PARSE_ARGV 0 layer "" "NAME" "DIRS;EXCLUDE;DEPS;LIBS")
  if(NOT layer_NAME OR NOT layer_DIRS OR layer_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vyk_layer(NAME <name> DIRS <folder>... [EXCLUDE ...] [DEPS ...] [LIBS ...]): ${ARGV}")
  endif()
  get_property(layers GLOBAL PROPERTY VYK_LAYERS)
  get_property(left_above GLOBAL PROPERTY VYK_EXCLUDED_DIRS)
  set(claimed "")
  foreach(other ${layers})
    get_property(other_dirs GLOBAL PROPERTY VYK_LAYER_${other}_DIRS)
    list(APPEND claimed ${other_dirs})
  endforeach()
  foreach(dep ${layer_DEPS})
    if(NOT dep IN_LIST layers)
      message(FATAL_ERROR "layer ${layer_NAME}: DEPS names ${dep}, which is not declared before it")
    endif()
  endforeach()

  set(sources "")
  foreach(dir ${layer_DIRS})
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${dir})
      message(FATAL_ERROR "layer ${layer_NAME}: src/${dir} is not a folder")
    endif()
    foreach(taken ${claimed})
      if(dir STREQUAL taken OR taken MATCHES "^${dir}/")
        continue()
      endif()
      if(dir MATCHES "^${taken}/" AND NOT dir IN_LIST left_above)
        message(FATAL_ERROR "layer ${layer_NAME}: src/${dir} lies inside src/${taken} of an earlier layer; "
                            "declare the nested folder's layer first")
      endif()
    endforeach()
    if(dir IN_LIST claimed)
      message(FATAL_ERROR "layer ${layer_NAME}: src/${dir} belongs to another layer already")
    endif()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
    foreach(taken ${claimed} ${layer_EXCLUDE})
      if(taken MATCHES "^${dir}/")
        list(FILTER found EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/src/${taken}/")
      endif()
    endforeach()
    list(APPEND sources ${found})
  endforeach()

  set(target vyk_${layer_NAME})
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
    set(compiled ON)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
    set(compiled OFF)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/src)
  list(TRANSFORM layer_DEPS PREPEND vyk_ OUTPUT_VARIABLE dep_targets)
  target_link_libraries(${target} ${scope} ${dep_targets} ${layer_LIBS})

  set_property(GLOBAL APPEND PROPERTY VYK_LAYERS ${layer_NAME})
  set_property(GLOBAL APPEND PROPERTY VYK_EXCLUDED_DIRS ${layer_EXCLUDE})
  set_property(GLOBAL PROPERTY VYK_LAYER_${layer_NAME}_DIRS ${layer_DIRS})
  set_property(GLOBAL PROPERTY VYK_LAYER_${layer_NAME}_DEPS ${layer_DEPS})
  set_property(GLOBAL PROPERTY VYK_LAYER_${layer_NAME}_COMPILED ${compiled})
endfunction()

# Writes the layer map (layers in order, their folders, direct DEPS and
# whether they compile objects) that the check reads.
function(vyk_write_layer_map file)
  get_property(layers GLOBAL PROPERTY VYK_LAYERS)
  set(text "set(VYK_LAYERS ${layers})\n")
  foreach(layer ${layers})
    get_property(dirs GLOBAL PROPERTY VYK_LAYER_${layer}_DIRS)
    get_property(deps GLOBAL PROPERTY VYK_LAYER_${layer}_DEPS)
    get_property(compiled GLOBAL PROPERTY VYK_LAYER_${layer}_COMPILED)
    string(APPEND text "set(VYK_LAYER_${layer}_DIRS ${dirs})\nset(VYK_LAYER_${layer}_DEPS ${deps})\n"
                       "set(VYK_LAYER_${layer}_COMPILED ${compiled})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
endfunction()

function(vyk_close_layers)
  get_property(layers GLOBAL PROPERTY VYK_LAYERS)
  list(TRANSFORM layers PREPEND vyk_ OUTPUT_VARIABLE targets)
  add_library(vyk_all INTERFACE)
  target_link_libraries(vyk_all INTERFACE ${targets})

  set(map ${CMAKE_BINARY_DIR}/layers/layer_map.cmake)
  set(stamp ${CMAKE_BINARY_DIR}/layers/checked.stamp)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_layers.cmake)
  vyk_write_layer_map(${map})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DVYK_SOURCE_ROOT=${PROJECT_SOURCE_DIR}/src -DVYK_LAYER_MAP=${map} -P ${script}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${map} ${script}
    COMMENT "Checking that no layer includes a layer above it"
    VERBATIM)
  add_custom_target(vyk_layer_check ALL DEPENDS ${stamp})
endfunction()
