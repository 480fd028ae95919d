# DOM access layer: wrappers with interface identifiers over the page's scripting objects.
add_library(zerod_npdom STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/npruntimesdk.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaFactory.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomUtil.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaNPObjectPtr.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaGenericElement.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaGenericHtmlElement.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaGenericEvent.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomHtmlElement.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomWindow.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomWindowCollection.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomHistory.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomDocument.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomHtmlDocument.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomHtmlBodyElement.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomElement.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomNode.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomNodeList.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomCSSStyleDeclaration.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomViewCSS.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomHtmlInputElement.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomEvent.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomHtmlObjectElement.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomHtmlFlashObjectElement.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomHtmlFormElement.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TaDomHtmlCollection.cpp)
target_include_directories(zerod_npdom PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zerod_npdom PUBLIC zerod_npruntimesdk zerod_foundation zerod_diagnostics)
