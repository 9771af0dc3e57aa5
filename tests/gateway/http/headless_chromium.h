// Debian's chromium, headless, driven over the DevTools protocol on the
// pipe it offers (--remote-debugging-pipe: commands in on descriptor 3,
// answers out on 4, each message a JSON text ended by a NUL). Started by
// the test with a fresh profile, stopped by its own pid; every wait is
// bounded.
#ifndef ZUMIK_TESTS_GATEWAY_HTTP_HEADLESS_CHROMIUM_H
#define ZUMIK_TESTS_GATEWAY_HTTP_HEADLESS_CHROMIUM_H

#include <sys/types.h>

#include <QJsonArray>
#include <QJsonObject>
#include <map>
#include <string>

namespace httptest {

class HeadlessChromium {
 public:
  HeadlessChromium() = default;
  ~HeadlessChromium();  // stops a browser still running
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // Starts the browser with its profile in profileDir (which must be new)
  // and its output in logFile, and opens one page of width x height
  // pixels. False with a reason.
  bool Start(const std::string& profileDir, const std::string& logFile,
             int width, int height, std::string* error);
  bool Navigate(const std::string& url, std::string* error);
  // The page's viewport, in CSS pixels.
  bool SetViewport(int width, int height, std::string* error);
  // The value of a JavaScript expression, as JSON text ("null" on an
  // exception or timeout; *error says which).
  std::string Evaluate(const std::string& expression, std::string* error);
  // Evaluates `condition` until it is true or the seconds have passed.
  bool WaitUntil(const std::string& condition, double seconds);
  // Saves the page as it looks now.
  bool Screenshot(const std::string& pngFile, std::string* error);
  // The page's own figures (Performance.getMetrics): "TaskDuration", the
  // seconds its main thread has worked so far, among them. False with a
  // reason.
  bool Metrics(std::map<std::string, double>* metrics, std::string* error);
  pid_t pid() const { return pid_; }
  void Stop();

 private:
  // Sends a command (to the page's session when there is one) and waits
  // for its answer; an empty object with *error on failure.
  QJsonObject Call(const std::string& method, const QJsonObject& params,
                   std::string* error, bool toPage = true);

  pid_t pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  int nextId_ = 1;
  std::string session_;
  std::string buffer_;
  bool performanceOn_ = false;
};

}  // namespace httptest

#endif  // ZUMIK_TESTS_GATEWAY_HTTP_HEADLESS_CHROMIUM_H
