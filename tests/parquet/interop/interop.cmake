# Interoperability with an independent Parquet implementation: the npm
# packages hyparquet (reader) and hyparquet-writer, installed into the build
# tree as package-lock.json beside this file locks them, read the files that
# test_storage writes and write files that test_storage reads back.
vyk_interop_chain(PREFIX parquet PROGRAM test_storage SUITE ParquetInterop
                  SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_parquet.mjs
                  NODE_DIR ${CMAKE_BINARY_DIR}/node_parquet INTEROP_DIR ${CMAKE_BINARY_DIR}/interop_parquet)
