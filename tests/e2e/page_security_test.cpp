/*
 * Checks in the running program that the page's policy blocks inline scripts, inline event
 * attributes and images from plain web addresses, and that navigation away and new windows are
 * refused. A Tripwire on a loopback port is the target of every blocked request. The kernel queues
 * a connection to a listening socket even though the test never accepts it, so a waiting
 * connection shows that the page reached out. Each test runs its script through the WebDriver
 * session and reads the tripwire last.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/e2e/program_fixture.hpp"

namespace obryn::test {
namespace {

// A loopback listener that is never served: a connection attempt shows up in its queue, so a
// test can tell that the page did not even try to reach it.
class Tripwire {
 public:
  Tripwire() {
    // The socket is non-blocking so that accept4 in touched() returns at once with EAGAIN when
    // nobody has connected, instead of waiting.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The port is left at zero so the kernel picks a free one, which getsockname reads back. If
    // bind, listen or getsockname fails, port_ stays 0, and the tests stop on ASSERT_GT before
    // using it.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~Tripwire() { ::close(fd_); }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Takes at most one queued connection and closes it. EAGAIN or EWOULDBLOCK means the queue was
  // empty and gives false; any other error from accept4 gives true.
  bool touched() const {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      ::close(c);
      return true;
    }
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

using PageSecurityTest = ProgramTest;

TEST_F(PageSecurityTest, InlineScriptsAndPlainWebImagesAreBlocked) {
  Tripwire wire;
  ASSERT_GT(wire.port(), 0);
  // The image's outcome and three violation reports arrive as events. The script polls every 20 ms
  // until it has all of them or 20 seconds have passed, then reports whatever it has.
  auto r = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));

    const s = document.createElement('script');
    s.textContent = 'window.__inline_ran = true;';
    document.body.appendChild(s);

    const b = document.createElement('button');
    b.setAttribute('onclick', 'window.__attribute_ran = true;');
    document.body.appendChild(b);
    b.click();

    const img = document.createElement('img');
    let image = 'pending';
    img.onload = () => { image = 'loaded'; };
    img.onerror = () => { image = 'blocked'; };
    img.src = arguments[0];
    document.body.appendChild(img);

    // The image's end and the three reports arrive as events: wait for them, not for a time.
    const ceiling = Date.now() + 20000;
    const report = () => {
      if ((image === 'pending' || violations.length < 3) && Date.now() < ceiling) return setTimeout(report, 20);
      done({
        inline: window.__inline_ran === true,
        attribute: window.__attribute_ran === true,
        image: image,
        violations: violations.sort(),
      });
    };
    report();
  )JS",
                                   {wire.url("/x.png")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["inline"], false);
  EXPECT_EQ((*r)["attribute"], false);
  EXPECT_EQ((*r)["image"], "blocked");
  // The directives are sorted in the script, so each of the three blocked actions must report
  // exactly once, in this order.
  EXPECT_EQ((*r)["violations"],
            nlohmann::json({"img-src", "script-src-attr", "script-src-elem"}));
  EXPECT_FALSE(wire.touched());
}

TEST_F(PageSecurityTest, NavigationAwayAndNewWindowsAreRefused) {
  Tripwire wire;
  ASSERT_GT(wire.port(), 0);
  auto before = session_->url();
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, "obryn://app/index.html");

  // The popup target is arguments[1] and the navigation target is arguments[0]. After 700 ms the
  // script reports only whether window.open returned null; the navigation is judged afterwards by
  // the session's URL.
  auto r = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const opened = window.open(arguments[1], '_blank');
    window.location = arguments[0];
    setTimeout(() => done(opened === null), 700);
  )JS",
                                   {wire.url("/away"), wire.url("/popup")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, true);

  auto after = session_->url();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, "obryn://app/index.html");
  // A single window handle shows that no popup window was created.
  auto handles = session_->command("GET", "/window/handles");
  ASSERT_TRUE(handles) << handles.error();
  EXPECT_EQ(handles->size(), 1u);
  // The page still works: the bridge answers.
  EXPECT_EQ(invoke("no_such_command").type, "object");
  EXPECT_FALSE(wire.touched());
}

}  // namespace
}  // namespace obryn::test
