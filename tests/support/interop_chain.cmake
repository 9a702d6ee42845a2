# vyk_interop_chain(PREFIX p PROGRAM test_x SUITE S SCRIPT check.mjs
#                   NODE_DIR dir INTEROP_DIR dir)
#
# The CTest chain that checks one of our file formats against an independent
# implementation running in node, as fixtures: p_interop_npm_install
# installs into NODE_DIR exactly the packages that the package-lock.json
# beside SCRIPT names (`npm ci`: every package, nested ones too, at its
# locked version and checksum, so the independent reader cannot change under
# an unchanged tree) -> p_interop_engine_writes runs PROGRAM's
# S.WriteFilesForNode, which writes into INTEROP_DIR -> p_interop_node_checks
# runs SCRIPT, which reads those files and writes its own ->
# p_interop_engine_reads runs S.ReadFilesFromNode, which reads them back.
# Other writers join the second step through the fixture p_engine_files.
# Without node, npm or the registry the first step fails, and so does the
# chain.
function(vyk_interop_chain)
  cmake_parse_arguments(arg "" "PREFIX;PROGRAM;SUITE;SCRIPT;NODE_DIR;INTEROP_DIR" "" ${ARGN})
  get_filename_component(script_name ${arg_SCRIPT} NAME)
  get_filename_component(script_dir ${arg_SCRIPT} DIRECTORY)
  # ES modules resolve packages from the script's own folder, so the script
  # runs from beside the installed node_modules.
  foreach(file ${script_name} package.json package-lock.json)
    configure_file(${script_dir}/${file} ${arg_NODE_DIR}/${file} COPYONLY)
  endforeach()

  add_test(NAME ${arg_PREFIX}_interop_npm_install
           COMMAND npm ci --prefix ${arg_NODE_DIR} --no-audit --no-fund)
  set_tests_properties(${arg_PREFIX}_interop_npm_install PROPERTIES FIXTURES_SETUP ${arg_PREFIX}_node)

  add_test(NAME ${arg_PREFIX}_interop_engine_writes
           COMMAND ${arg_PROGRAM} --gtest_filter=${arg_SUITE}.WriteFilesForNode)
  set_tests_properties(${arg_PREFIX}_interop_engine_writes PROPERTIES
    FIXTURES_SETUP ${arg_PREFIX}_engine_files ENVIRONMENT "VYK_INTEROP_DIR=${arg_INTEROP_DIR}")

  add_test(NAME ${arg_PREFIX}_interop_node_checks
           COMMAND node ${arg_NODE_DIR}/${script_name} ${arg_INTEROP_DIR})
  set_tests_properties(${arg_PREFIX}_interop_node_checks PROPERTIES
    FIXTURES_REQUIRED "${arg_PREFIX}_node;${arg_PREFIX}_engine_files" FIXTURES_SETUP ${arg_PREFIX}_node_files)

  add_test(NAME ${arg_PREFIX}_interop_engine_reads
           COMMAND ${arg_PROGRAM} --gtest_filter=${arg_SUITE}.ReadFilesFromNode)
  set_tests_properties(${arg_PREFIX}_interop_engine_reads PROPERTIES
    FIXTURES_REQUIRED ${arg_PREFIX}_node_files ENVIRONMENT "VYK_INTEROP_DIR=${arg_INTEROP_DIR}")
endfunction()
