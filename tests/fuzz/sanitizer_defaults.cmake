# Included at the end of project() in the sanitizer build (CMAKE_PROJECT_INCLUDE
# of the "sanitize" preset): every target the tree defines afterwards links the
# sanitizer runtime defaults of sanitizer_defaults.cpp.
add_library(velmora_sanitizer_defaults OBJECT "${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp")
link_libraries(velmora_sanitizer_defaults)
