# Tests of the main form's job number check and capture choice.
add_executable(labelkite_jobcheck_tests
  MainmJobCheckTest.cpp
  MainmCaptureTest.cpp
)
target_link_libraries(labelkite_jobcheck_tests PRIVATE
  labelkite_webapp labelkite_test_support SQLite::SQLite3 nlohmann_json::nlohmann_json
  GTest::gtest_main labelkite_warnings)
gtest_discover_tests(labelkite_jobcheck_tests DISCOVERY_TIMEOUT 60)
