# Compiles the flatbuffers schema of the Arrow IPC metadata into a header in
# the build tree, which the IPC sources of the columnar layer include.
find_program(VYK_FLATC flatc REQUIRED)
set(VYK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(VYK_ARROW_FBS ${CMAKE_CURRENT_LIST_DIR}/arrow_format.fbs)
set(VYK_ARROW_FBS_HEADER ${VYK_GENERATED_DIR}/columnar/ipc/arrow_format_generated.h)
add_custom_command(
  OUTPUT ${VYK_ARROW_FBS_HEADER}
  COMMAND ${VYK_FLATC} --cpp -o ${VYK_GENERATED_DIR}/columnar/ipc ${VYK_ARROW_FBS}
  DEPENDS ${VYK_ARROW_FBS}
  COMMENT "Compiling arrow_format.fbs"
  VERBATIM)
target_sources(vyk_columnar PRIVATE ${VYK_ARROW_FBS_HEADER})
target_include_directories(vyk_columnar PUBLIC ${VYK_GENERATED_DIR})
