# The server module and the phone screens (labelkite_webapp) and the server program `labelkite`.
add_library(labelkite_webapp
  ServerModule.cpp
  screens/Mainm.cpp
  screens/camera.cpp
  screens/cupload.cpp
  screens/PhotoRecording.cpp
)
target_include_directories(labelkite_webapp PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(labelkite_webapp
  PUBLIC labelkite_mainmodule labelkite_ui
  PRIVATE labelkite_warnings labelkite_posix Poco::Foundation)

add_executable(labelkite Labelkiteapp.cpp)
target_link_libraries(labelkite PRIVATE labelkite_webapp labelkite_warnings Threads::Threads)
