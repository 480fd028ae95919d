# The notification library loader and the message page, through the substitute glxnoti.so (in a
# folder of their own, apart from the plug-in's tests).
if(NOT TARGET zerod_notify)
  return()
endif()
zerod_add_test(notify_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify/notify_test.cpp
  LIBS zerod_notify zerod_testing_log zerodplatform)
add_dependencies(notify_test glxnoti glxnoti_nodestroywindow)
target_compile_definitions(notify_test PRIVATE ZEROD_NOTIFY_DIR="${ZEROD_PRODUCT_DIR}")
