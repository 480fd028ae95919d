# zerod_notify: the notification library loader and the message page.
add_library(zerod_notify STATIC ${CMAKE_CURRENT_LIST_DIR}/Notify.cpp)
target_include_directories(zerod_notify PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zerod_notify PUBLIC zerod_diagnostics zerodplatform)
