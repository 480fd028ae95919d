# zerod_brk20res: the exception of the engine library's loading and the localized resources.
add_library(zerod_brk20res STATIC
  ${CMAKE_CURRENT_LIST_DIR}/brk20_exception.cpp
  ${CMAKE_CURRENT_LIST_DIR}/brk20_resource.cpp)
target_include_directories(zerod_brk20res PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zerod_brk20res PUBLIC zerod_foundation zerod_diagnostics zerodplatform)
