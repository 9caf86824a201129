# Tests of the server module and the screens, the test server for the browser tests, and the
# browser test itself. The test certificates and folders come from labelkite_test_support.
add_executable(labelkite_webapp_tests
  ServerModuleTest.cpp
  MainmLoginTest.cpp
)
target_link_libraries(labelkite_webapp_tests PRIVATE
  labelkite_webapp labelkite_test_support
  Poco::NetSSL Poco::Net Poco::Foundation OpenSSL::SSL SQLite::SQLite3 nlohmann_json::nlohmann_json
  GTest::gtest_main labelkite_warnings)
gtest_discover_tests(labelkite_webapp_tests DISCOVERY_TIMEOUT 60)

# The real program on the product's own ports: one such test at a time.
add_executable(labelkite_program_tests LabelkiteProgramTest.cpp)
add_dependencies(labelkite_program_tests labelkite)
target_compile_definitions(labelkite_program_tests PRIVATE LABELKITE_PROGRAM="$<TARGET_FILE:labelkite>")
target_link_libraries(labelkite_program_tests PRIVATE
  labelkite_test_support Poco::Net Poco::Foundation GTest::gtest_main labelkite_warnings)
gtest_discover_tests(labelkite_program_tests DISCOVERY_TIMEOUT 60
  PROPERTIES RESOURCE_LOCK labelkite_product_ports)

add_executable(labelkite-test-server TestServerMain.cpp)
target_link_libraries(labelkite-test-server PRIVATE
  labelkite_webapp labelkite_vision_standin labelkite_test_support labelkite_warnings)

# The browser test: the test server as a real process, driven by headless Chromium.
find_program(LABELKITE_NODE node)
if(LABELKITE_NODE AND TARGET labelkite-demo-seed)
  add_test(NAME e2e_login
           COMMAND "${LABELKITE_NODE}" --test "${PROJECT_SOURCE_DIR}/tests/e2e/login.test.mjs")
  set_tests_properties(e2e_login PROPERTIES
    TIMEOUT 180
    ENVIRONMENT "LABELKITE_TEST_SERVER=$<TARGET_FILE:labelkite-test-server>;LABELKITE_DEMO_SEED=$<TARGET_FILE:labelkite-demo-seed>;LABELKITE_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/e2e-artifacts")
  add_test(NAME e2e_road
           COMMAND "${LABELKITE_NODE}" --test "${PROJECT_SOURCE_DIR}/tests/e2e/road.test.mjs")
  set_tests_properties(e2e_road PROPERTIES
    TIMEOUT 180
    ENVIRONMENT "LABELKITE_TEST_SERVER=$<TARGET_FILE:labelkite-test-server>;LABELKITE_DEMO_SEED=$<TARGET_FILE:labelkite-demo-seed>;LABELKITE_E2E_ARTIFACTS=${CMAKE_BINARY_DIR}/e2e-artifacts")
endif()
