#include "tests/e2e/program_fixture.hpp"

namespace obryn::test {
namespace {

using BridgeTest = ProgramTest;

TEST_F(BridgeTest, UnknownCommandRejectsWithItsKindAndText) {
  PageAnswer a = invoke("no_such_command", {{"x", 1}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.type, "object");
  EXPECT_EQ(a.failure.value("kind", ""), "other");
  EXPECT_EQ(a.value, "unknown command no_such_command");
}

TEST_F(BridgeTest, PageScriptRunsAndShowsItsAnswer) {
  // The page's own script is the only one the policy lets run; it draws the first status
  // record, whose launcher version lands in the header.
  auto shown = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const out = document.getElementById('hdrVer');
    const check = () => out.textContent !== '' ? done(out.textContent) : setTimeout(check, 20);
    check();
  )JS");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->get<std::string>().rfind("v1.", 0), 0u) << *shown;
}

TEST_F(BridgeTest, BridgeCannotBeReplacedByThePage) {
  auto r = session_->execute(R"JS(
    const before = window.pageBridge;
    try { window.pageBridge = {}; } catch (e) {}
    try { window.pageBridge.core.invoke = null; } catch (e) {}
    return window.pageBridge === before && typeof window.pageBridge.core.invoke === 'function';
  )JS");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, true);
}

}  // namespace
}  // namespace obryn::test
