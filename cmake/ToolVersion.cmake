# The tools' --version: the product's version (cmake/Version.cmake), for the folder that includes
# this file and those below it.
add_compile_definitions(ZEROD_TOOL_VERSION="${ZEROD_VERSION}")
