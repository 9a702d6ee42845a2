# Interoperability with an independent Arrow implementation: the npm package
# apache-arrow, installed into the build tree as package-lock.json beside
# this file locks it, reads the IPC stream and file that test_columnar
# writes, and the rows SQL INSERT stores, and writes streams that
# test_columnar reads back.
set(VYK_INTEROP_DIR ${CMAKE_BINARY_DIR}/interop)
vyk_interop_chain(PREFIX columnar PROGRAM test_columnar SUITE Interop
                  SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_arrow.mjs
                  NODE_DIR ${CMAKE_BINARY_DIR}/node INTEROP_DIR ${VYK_INTEROP_DIR})

# The rows that SQL INSERT stores, one IPC stream each.
add_test(NAME columnar_interop_sql_rows
         COMMAND test_sql --gtest_filter=SqlInterop.WriteStoredRowsForNode)
set_tests_properties(columnar_interop_sql_rows PROPERTIES
  FIXTURES_SETUP columnar_engine_files ENVIRONMENT "VYK_INTEROP_DIR=${VYK_INTEROP_DIR}")
