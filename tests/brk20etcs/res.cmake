# The exception and the localized resources, over the plug-in's own string tables linked into
# the test program (in a folder of their own, apart from the policy tests).
zerod_add_test(resource_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resource/resource_test.cpp
  LIBS zerod_brk20res zerod_resources zerod_testing_log)
