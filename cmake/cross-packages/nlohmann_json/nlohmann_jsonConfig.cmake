# nlohmann-json for cross builds: the build machine's headers alone, without
# the rest of its /usr/include, which belongs to another C library.
set(_kestrel_json_include ${CMAKE_BINARY_DIR}/cross-include/nlohmann-json)
if(NOT EXISTS ${_kestrel_json_include}/nlohmann)
  file(MAKE_DIRECTORY ${_kestrel_json_include})
  file(CREATE_LINK /usr/include/nlohmann ${_kestrel_json_include}/nlohmann SYMBOLIC)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_kestrel_json_include})
endif()
set(nlohmann_json_FOUND TRUE)
