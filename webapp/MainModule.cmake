add_library(labelkite_mainmodule MainModule.cpp)
target_include_directories(labelkite_mainmodule PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(labelkite_mainmodule
  PUBLIC labelkite_db labelkite_ui labelkite_recognition labelkite_deployment
  PRIVATE labelkite_warnings)
