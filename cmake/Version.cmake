# The product's version from its one source, the version resource (scripts/version.sh reads it):
# ZEROD_VERSION (MAJOR.MINOR.PATCH.BUILD, also the project's version) and ZEROD_VERSION_NPM (the
# semver form of npm packages). Changing the resource configures the build again.
set(zerod_version_script ${CMAKE_CURRENT_LIST_DIR}/../scripts/version.sh)
foreach(form windows npm)
  execute_process(COMMAND ${zerod_version_script} --for ${form}
                  OUTPUT_VARIABLE zerod_version OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE zerod_version_error RESULT_VARIABLE zerod_version_status)
  if(NOT zerod_version_status EQUAL 0)
    message(FATAL_ERROR "the product's version: ${zerod_version_error}")
  endif()
  if(form STREQUAL "windows")
    set(ZEROD_VERSION ${zerod_version})
  else()
    set(ZEROD_VERSION_NPM ${zerod_version})
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/../resources/zerod25od.rc)
