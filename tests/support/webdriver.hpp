#pragma once
// A W3C WebDriver client for the whole-program tests: starts WebKitWebDriver on a loopback
// port, opens a session on the built program and sends it commands.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/program_runner.hpp"

namespace obryn::test {

struct WebDriverOptions {
  std::string program;                 // absolute path of the program to drive
  std::vector<std::string> args;       // its arguments
  std::map<std::string, std::string> env;  // added to the driver's (and so the program's) environment
  std::filesystem::path log;           // driver and program output
  std::string driver = "/usr/bin/WebKitWebDriver";
  // "none" lets commands run while the page is still loading; empty keeps the driver's default.
  std::string page_load_strategy;
};

// The environment of a program that lives in `home` alone: its HOME and XDG folders there.
std::map<std::string, std::string> private_home_env(const std::filesystem::path& home);

class WebDriverSession {
 public:
  static std::expected<std::unique_ptr<WebDriverSession>, std::string> start(
      const WebDriverOptions& options);
  // Ends the session (which ends the program) and stops the driver.
  ~WebDriverSession();

  // A command of the session: `path` is relative to /session/{id}; answers the "value".
  std::expected<nlohmann::json, std::string> command(const std::string& method,
                                                     const std::string& path,
                                                     const nlohmann::json& body = nullptr);
  std::expected<nlohmann::json, std::string> execute(const std::string& script,
                                                     nlohmann::json args = nlohmann::json::array());
  // The script gets a callback as its last argument and answers through it.
  std::expected<nlohmann::json, std::string> execute_async(
      const std::string& script, nlohmann::json args = nlohmann::json::array());

  std::expected<nlohmann::json, std::string> window_rect() { return command("GET", "/window/rect"); }
  std::expected<std::string, std::string> url();
  // The view's contents as PNG bytes.
  std::expected<std::string, std::string> screenshot();

  // Waits until the page's document has loaded and the bridge is there.
  std::expected<void, std::string> wait_for_page(int timeout_ms = 15000);

  const std::filesystem::path& log() const { return log_; }

 private:
  WebDriverSession() = default;
  std::expected<nlohmann::json, std::string> request(const std::string& method,
                                                     const std::string& path,
                                                     const nlohmann::json& body);

  ChildProcess driver_;
  std::string base_;
  std::string session_;
  std::filesystem::path log_;
};

}  // namespace obryn::test
