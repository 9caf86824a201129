# The camera and upload pages and the photo recording they share, on a real embedded database file
# and the vision stand-in on loopback.
add_executable(labelkite_screens_tests
  CameraTest.cpp
  CUploadTest.cpp
  PhotoRecordingTest.cpp
)
target_link_libraries(labelkite_screens_tests PRIVATE
  labelkite_webapp labelkite_vision_standin labelkite_test_support
  SQLite::SQLite3 nlohmann_json::nlohmann_json GTest::gtest_main labelkite_warnings)
gtest_discover_tests(labelkite_screens_tests DISCOVERY_TIMEOUT 60)
