# GoogleTest and GoogleMock for a cross-build, from the sources of Debian's googletest package,
# which name them as find_package(GTest) does (GTest::gtest, GTest::gmock_main, ...).
set(ZEROD_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZEROD_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(library gtest gtest_main gmock gmock_main)
  # GoogleTest's own sources are not held to this project's warnings.
  target_compile_options(${library} PRIVATE -w)
endforeach()
