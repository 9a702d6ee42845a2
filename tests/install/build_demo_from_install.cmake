# Installs the build into VYK_PREFIX, builds VYK_DEMO against it with the
# flags of `pkg-config --cflags --libs vyk`, and runs it.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${VYK_PREFIX})
run(${CMAKE_COMMAND} --install ${VYK_BUILD_DIR} --prefix ${VYK_PREFIX})

file(GLOB_RECURSE pc_files ${VYK_PREFIX}/*/vyk.pc)
file(GLOB_RECURSE libraries ${VYK_PREFIX}/*/libvyk.so)
if(NOT EXISTS ${VYK_PREFIX}/include/vyk.h OR NOT pc_files OR NOT libraries)
  message(FATAL_ERROR "the install lacks include/vyk.h, libvyk.so or vyk.pc")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
get_filename_component(lib_dir ${libraries} DIRECTORY)

run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs vyk)
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${VYK_CC} ${VYK_DEMO} ${flags} -o ${VYK_PREFIX}/demo)
file(MAKE_DIRECTORY ${VYK_PREFIX}/data)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${VYK_PREFIX}/demo ${VYK_PREFIX}/data/db)
message(STATUS "${output}")
