// Online services through the real program, against the loopback community service that test
// builds reach as their first built-in API base.
#include <chrono>

#include "tests/e2e/program_fixture.hpp"
#include "tests/support/community_service.hpp"

namespace obryn::test {
namespace {

using nlohmann::json;

class CommunityProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    extra_env_["OBRYN_TEST_API_PORT"] = std::to_string(service_.port());
    ProgramTest::SetUp();
  }
  CommunityService service_;
};

TEST_F(CommunityProgramTest, LiveListsCarryTheAnsweringBase) {
  service_.answer("GET", "/ladder/api/rooms", Answer::ok(R"({"rooms":[{"id":7,"name":"a&b"}]})"));
  service_.answer("GET", "/ladder/api/mm/live", Answer::ok(R"({"searching":[],"matches":[],"host":"x"})"));

  PageAnswer rooms = invoke("rooms_live");
  ASSERT_TRUE(rooms.ok) << rooms.value << "\n" << log_text();
  EXPECT_EQ(rooms.value, (json{{"rooms", json::array({{{"id", 7}, {"name", "a&b"}}})}, {"host", service_.base()}}));

  PageAnswer mm = invoke("mm_live");
  ASSERT_TRUE(mm.ok) << mm.value;
  EXPECT_EQ(mm.value, (json{{"searching", json::array()}, {"matches", json::array()}, {"host", service_.base()}}));

  service_.answer("GET", "/ladder/api/rooms", Answer::ok("oops"));
  PageAnswer broken = invoke("rooms_live");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.type, "string");
  EXPECT_TRUE(broken.value.get<std::string>().starts_with("expected value")) << broken.value;
}

}  // namespace
}  // namespace obryn::test
