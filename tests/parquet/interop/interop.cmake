# Interoperability with an independent Parquet implementation: the npm
# packages hyparquet (reader) and hyparquet-writer, installed into the build
# tree, read the files that test_parquet writes and write files that
# test_parquet reads back. The chain runs as CTest fixtures: npm install ->
# engine writes -> node checks and writes -> engine reads. Without node,
# npm or the registry the first step fails, and so does the chain.
set(VYK_PARQUET_NODE_DIR ${CMAKE_BINARY_DIR}/node_parquet)
set(VYK_PARQUET_INTEROP_DIR ${CMAKE_BINARY_DIR}/interop_parquet)
# ES modules resolve packages from the script's own folder, so the script
# runs from beside the installed node_modules.
configure_file(${CMAKE_CURRENT_LIST_DIR}/check_parquet.mjs ${VYK_PARQUET_NODE_DIR}/check_parquet.mjs COPYONLY)

add_test(NAME parquet_interop_npm_install
         COMMAND npm install --prefix ${VYK_PARQUET_NODE_DIR} --no-audit --no-fund --no-save
                 hyparquet@1.33.0 hyparquet-writer@0.17.0)
set_tests_properties(parquet_interop_npm_install PROPERTIES FIXTURES_SETUP parquet_node)

add_test(NAME parquet_interop_engine_writes
         COMMAND test_parquet --gtest_filter=ParquetInterop.WriteFilesForNode)
set_tests_properties(parquet_interop_engine_writes PROPERTIES
  FIXTURES_SETUP parquet_engine_files ENVIRONMENT "VYK_INTEROP_DIR=${VYK_PARQUET_INTEROP_DIR}")

add_test(NAME parquet_interop_node_checks
         COMMAND node ${VYK_PARQUET_NODE_DIR}/check_parquet.mjs ${VYK_PARQUET_INTEROP_DIR})
set_tests_properties(parquet_interop_node_checks PROPERTIES
  FIXTURES_REQUIRED "parquet_node;parquet_engine_files" FIXTURES_SETUP parquet_node_files)

add_test(NAME parquet_interop_engine_reads
         COMMAND test_parquet --gtest_filter=ParquetInterop.ReadFilesFromNode)
set_tests_properties(parquet_interop_engine_reads PROPERTIES
  FIXTURES_REQUIRED parquet_node_files ENVIRONMENT "VYK_INTEROP_DIR=${VYK_PARQUET_INTEROP_DIR}")
