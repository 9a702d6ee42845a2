# A host program built against an installed copy, as a host's own build
# would do it: `cmake --install` into a fresh prefix, then the demo host
# compiled with `pkg-config --cflags --libs vyk` and run. Only in trees
# without sanitizers, whose library a plain C program can load.
if(NOT VYK_SANITIZE AND NOT VYK_TSAN)
  add_test(NAME install_builds_the_demo_with_pkg_config
           COMMAND ${CMAKE_COMMAND} -DVYK_BUILD_DIR=${CMAKE_BINARY_DIR}
                   -DVYK_PREFIX=${CMAKE_BINARY_DIR}/install-test
                   -DVYK_DEMO=${PROJECT_SOURCE_DIR}/examples/demo.c
                   -DVYK_CC=${CMAKE_C_COMPILER}
                   -P ${CMAKE_CURRENT_LIST_DIR}/build_demo_from_install.cmake)
endif()
