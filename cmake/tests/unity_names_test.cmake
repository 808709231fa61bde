# The names a file is taken to define or bring in decide which files may
# share a batch: a name missed lets two definitions meet in one translation
# unit, which fails only once a later file list puts them together.
# Run: cmake -P cmake/tests/unity_names_test.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../VzUnityBuild.cmake")

set(fixture "${CMAKE_CURRENT_BINARY_DIR}/vz_unity_names_fixture.cpp")
file(WRITE "${fixture}" [=[
#include "tool_fixture.hpp"
#define VZ_LOCAL_MACRO 1
namespace media_compression {
namespace {

using testing::kFakeTool;
using Json = nlohmann::json;
constexpr std::string_view kPrefix = "[mcp_servers.";
const SystemPDFCompressionCommandRunner kRunner;
constexpr int kLimits[] = {1, 2};
[[noreturn]] void refuse() {
    throw 1;
}
struct Row {
    int value;
};
enum class Stage { one, two };
std::optional<Case> failureOf(const std::function<void()>& work) {
    return std::nullopt;
}
bool operator==(const Row& a, const Row& b) { return a.value == b.value; }

}  // namespace

Runner::Runner(int x) : x_(x) {}
std::string Runner::describe() const { return {}; }
TEST(Runner, Works) {
    EXPECT_TRUE(true);
}
Q_DECLARE_METATYPE(Row)

}  // namespace media_compression
]=])

vz_unity_file_scope_names("${fixture}" names)
set(expected
  VZ_LOCAL_MACRO "kFakeTool=testing::kFakeTool" "Json=nlohmann::json" kPrefix kRunner kLimits
  refuse Row Stage failureOf)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "names read:\n  ${names}\nexpected:\n  ${expected}")
endif()
message(STATUS "unity names: ${names}")
