# The layer check: cmake -DVYK_SOURCE_ROOT=<src> -DVYK_LAYER_MAP=<map> -P check_layers.cmake
#
# The map (written by vyk_check_layers() in VykLayers.cmake) names the
# layers in order with their folders and direct DEPS. A file belongs to the
# layer whose folder is the longest prefix of its path; so does an included
# path ("storage/partition.hpp" belongs to the layer of src/storage). The
# check fails, listing every offence, when
#   - a file under the source root lies in a folder that no layer owns, or
#   - a file includes (#include "...") a header of a layer that is neither
#     its own layer nor one that its layer reaches through DEPS.
# Included paths outside every layer's folders (vyk.h, system headers) are
# not checked.
cmake_minimum_required(VERSION 3.25)

if(NOT VYK_SOURCE_ROOT OR NOT VYK_LAYER_MAP)
  message(FATAL_ERROR "usage: cmake -DVYK_SOURCE_ROOT=<src> -DVYK_LAYER_MAP=<map> -P check_layers.cmake")
endif()
include(${VYK_LAYER_MAP})

set(all_dirs "")
foreach(layer ${VYK_LAYERS})
  foreach(dir ${VYK_LAYER_${layer}_DIRS})
    list(APPEND all_dirs ${dir})
    set(owner_of_${dir} ${layer})
  endforeach()
  # Layers come bottom-up, so every dependency's reach is known already.
  set(reach_${layer} ${layer})
  foreach(dep ${VYK_LAYER_${layer}_DEPS})
    list(APPEND reach_${layer} ${reach_${dep}})
  endforeach()
  list(REMOVE_DUPLICATES reach_${layer})
endforeach()

# The layer owning `path` (relative to the source root), or "" for none.
function(layer_of path out)
  set(best "")
  set(best_length 0)
  foreach(dir ${all_dirs})
    string(LENGTH "${dir}" length)
    string(FIND "${path}/" "${dir}/" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best ${owner_of_${dir}})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(offences "")
file(GLOB_RECURSE files RELATIVE ${VYK_SOURCE_ROOT} ${VYK_SOURCE_ROOT}/*)
foreach(file ${files})
  layer_of(${file} layer)
  if(NOT layer)
    list(APPEND offences "src/${file}: its folder belongs to no layer (declare it with vyk_layer)")
    continue()
  endif()
  if(NOT file MATCHES "\\.(h|hpp|c|cc|cpp)$")
    continue()
  endif()
  file(STRINGS ${VYK_SOURCE_ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    layer_of(${included} target)
    if(target AND NOT target IN_LIST reach_${layer})
      list(APPEND offences "src/${file}: layer ${layer} includes \"${included}\" of layer ${target}")
    endif()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "Layer check failed:\n  ${text}")
endif()
