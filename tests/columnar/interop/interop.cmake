# Interoperability with an independent Arrow implementation: the npm package
# apache-arrow, installed into the build tree, reads the IPC stream and file
# that test_columnar writes and writes streams that test_columnar reads back.
# The chain runs as CTest fixtures: npm install -> engine writes -> node
# checks and writes -> engine reads. Without node, npm or the registry the
# first step fails, and so does the chain.
set(VYK_NODE_DIR ${CMAKE_BINARY_DIR}/node)
set(VYK_INTEROP_DIR ${CMAKE_BINARY_DIR}/interop)
# ES modules resolve packages from the script's own folder, so the script
# runs from beside the installed node_modules.
configure_file(${CMAKE_CURRENT_LIST_DIR}/check_arrow.mjs ${VYK_NODE_DIR}/check_arrow.mjs COPYONLY)

add_test(NAME columnar_interop_npm_install
         COMMAND npm install --prefix ${VYK_NODE_DIR} --no-audit --no-fund --no-save apache-arrow@21.2.0)
set_tests_properties(columnar_interop_npm_install PROPERTIES FIXTURES_SETUP columnar_node)

add_test(NAME columnar_interop_engine_writes
         COMMAND test_columnar --gtest_filter=Interop.WriteFilesForNode)
set_tests_properties(columnar_interop_engine_writes PROPERTIES
  FIXTURES_SETUP columnar_engine_files ENVIRONMENT "VYK_INTEROP_DIR=${VYK_INTEROP_DIR}")

# The rows that SQL INSERT stores, one IPC stream each.
add_test(NAME columnar_interop_sql_rows
         COMMAND test_sql --gtest_filter=SqlInterop.WriteStoredRowsForNode)
set_tests_properties(columnar_interop_sql_rows PROPERTIES
  FIXTURES_SETUP columnar_engine_files ENVIRONMENT "VYK_INTEROP_DIR=${VYK_INTEROP_DIR}")

add_test(NAME columnar_interop_node_checks
         COMMAND node ${VYK_NODE_DIR}/check_arrow.mjs ${VYK_INTEROP_DIR})
set_tests_properties(columnar_interop_node_checks PROPERTIES
  FIXTURES_REQUIRED "columnar_node;columnar_engine_files" FIXTURES_SETUP columnar_node_files)

add_test(NAME columnar_interop_engine_reads
         COMMAND test_columnar --gtest_filter=Interop.ReadFilesFromNode)
set_tests_properties(columnar_interop_engine_reads PROPERTIES
  FIXTURES_REQUIRED columnar_node_files ENVIRONMENT "VYK_INTEROP_DIR=${VYK_INTEROP_DIR}")
