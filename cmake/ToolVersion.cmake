# The tools' --version: the product's file version from the version resource, for the folder
# that includes this file and those below it.
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/zerod25od.rc zerod_file_version REGEX "^ *FILEVERSION ")
string(REGEX REPLACE "^ *FILEVERSION *([0-9]+) *, *([0-9]+) *, *([0-9]+) *, *([0-9]+).*" "\\1.\\2.\\3.\\4"
       zerod_file_version "${zerod_file_version}")
add_compile_definitions(ZEROD_TOOL_VERSION="${zerod_file_version}")
