/*
 * Drives a Chromium child process over the DevTools protocol, using two pipes instead of a network
 * port. Start spawns the browser, opens a page and attaches to it; the session id it gets is what
 * Call then adds to the page's commands. Each page operation goes through Call, which sends one
 * JSON command and blocks until the answer with the same id arrives or the deadline passes. Start
 * has to succeed before the other operations; Stop, also run by the destructor, closes the pipes
 * and reaps the process.
 */
#include "headless_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace httptest {
namespace {

constexpr int kAnswerMs = 20000;  // a command's answer, page loads included

// A pipe may take only part of a large command, so the rest is sent until nothing is left.
bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(fd, bytes.constData() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

}  // namespace

HeadlessChromium::~HeadlessChromium() { Stop(); }

bool HeadlessChromium::Start(const std::string& profileDir,
                             const std::string& logFile, int width, int height,
                             std::string* error) {
  int in[2], out[2];
  // Close-on-exec keeps our ends of the pipes out of the browser; the copies made at 3 and 4 below
  // lose the flag and stay open there.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  std::vector<std::string> args = {
      ZUMIK_CHROMIUM,
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--user-data-dir=" + profileDir,
      "--remote-debugging-pipe",
      "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
  // The sandbox refuses to run as root; anyone else keeps it.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change from here until the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // With --remote-debugging-pipe the browser reads commands from descriptor 3 and writes answers
  // to 4.
  posix_spawn_file_actions_adddup2(&actions, in[0], 3);
  posix_spawn_file_actions_adddup2(&actions, out[1], 4);
  const int spawned =
      posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // If we kept a copy of the browser's write end, its death would never show as end of file in
  // Call.
  close(in[0]);
  close(out[1]);
  // Stored before the spawn is checked, so that Stop closes them after a failure too.
  toBrowser_ = in[1];
  fromBrowser_ = out[0];
  if (spawned != 0) {
    pid_ = -1;
    *error = std::string("cannot start ") + ZUMIK_CHROMIUM;
    return false;
  }
  // There is no session yet: these two commands address the browser itself, hence the false.
  const QJsonObject target =
      Call("Target.createTarget", {{"url", "about:blank"}}, error, false);
  const QString targetId = target["targetId"].toString();
  if (targetId.isEmpty()) return false;
  const QJsonObject attached =
      Call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}},
           error, false);
  session_ = attached["sessionId"].toString().toStdString();
  if (session_.empty()) return false;
  return SetViewport(width, height, error);
}

// Success is read from the error text, which Call never clears: pass an empty string, or an old
// error counts as a failure. Navigate and Metrics need the same.
bool HeadlessChromium::SetViewport(int width, int height, std::string* error) {
  Call("Emulation.setDeviceMetricsOverride",
       {{"width", width},
        {"height", height},
        {"deviceScaleFactor", 1},
        {"mobile", false}},
       error);
  return error->empty();
}

bool HeadlessChromium::Navigate(const std::string& url, std::string* error) {
  const QJsonObject result =
      Call("Page.navigate", {{"url", QString::fromStdString(url)}}, error);
  // An address that cannot be loaded is no protocol error: the command succeeds and its result
  // carries errorText.
  if (result.contains("errorText"))
    *error = result["errorText"].toString().toStdString();
  return error->empty();
}

// Gives the value as JSON text, so a string keeps its quotes: good becomes ["good"], and without
// the brackets "good". A failed call, an exception and undefined all give null; the first two also
// set the error.
std::string HeadlessChromium::Evaluate(const std::string& expression,
                                       std::string* error) {
  const QJsonObject result =
      Call("Runtime.evaluate",
           {{"expression", QString::fromStdString(expression)},
            {"returnByValue", true}},
           error);
  if (result.contains("exceptionDetails")) {
    *error = QJsonDocument(result["exceptionDetails"].toObject())
                 .toJson(QJsonDocument::Compact)
                 .toStdString();
    return "null";
  }
  const QJsonValue value = result["result"].toObject()["value"];
  if (value.isUndefined()) return "null";
  // A JSON text of the one value: wrapped in an array, then unwrapped.
  const QByteArray text =
      QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return text.mid(1, text.size() - 2).toStdString();
}

// The condition must be a single expression. One that throws, say because its element is not there
// yet, counts as not yet true and is tried again.
bool HeadlessChromium::WaitUntil(const std::string& condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(long(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    std::string error;
    if (Evaluate("Boolean(" + condition + ")", &error) == "true") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool HeadlessChromium::Screenshot(const std::string& pngFile,
                                  std::string* error) {
  const QJsonObject shot =
      Call("Page.captureScreenshot", {{"format", "png"}}, error);
  const QByteArray png =
      QByteArray::fromBase64(shot["data"].toString().toLatin1());
  if (png.isEmpty()) {
    if (error->empty()) *error = "no screenshot";
    return false;
  }
  std::ofstream(pngFile, std::ios::binary).write(png.constData(), png.size());
  return true;
}

bool HeadlessChromium::Metrics(std::map<std::string, double>* metrics,
                               std::string* error) {
  // The browser collects these figures only once the domain is enabled, which one call per object
  // does.
  if (!performanceOn_) {
    Call("Performance.enable", {}, error);
    if (!error->empty()) return false;
    performanceOn_ = true;
  }
  const QJsonObject result = Call("Performance.getMetrics", {}, error);
  if (!error->empty()) return false;
  for (const QJsonValue m : result["metrics"].toArray())
    (*metrics)[m["name"].toString().toStdString()] = m["value"].toDouble();
  return true;
}

void HeadlessChromium::Stop() {
  if (toBrowser_ >= 0) close(toBrowser_);
  if (fromBrowser_ >= 0) close(fromBrowser_);
  toBrowser_ = fromBrowser_ = -1;
  // Also keeps kill away from -1, which would signal every process we may reach.
  if (pid_ <= 0) return;
  // A browser whose pipe closes ends by itself; one that does not is
  // killed.
  kill(pid_, SIGTERM);
  // Up to 50 waits of 100 ms, about five seconds, before SIGKILL.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

QJsonObject HeadlessChromium::Call(const std::string& method,
                                   const QJsonObject& params,
                                   std::string* error, bool toPage) {
  const int id = nextId_++;
  QJsonObject command{{"id", id},
                      {"method", QString::fromStdString(method)},
                      {"params", params}};
  if (toPage && !session_.empty())
    command["sessionId"] = QString::fromStdString(session_);
  QByteArray bytes = QJsonDocument(command).toJson(QJsonDocument::Compact);
  // A zero byte ends each message in both directions; JSON escapes it inside strings, so it cannot
  // occur earlier.
  bytes.append('\0');
  if (!WriteAll(toBrowser_, bytes)) {
    *error = method + ": the browser has gone";
    return {};
  }
  // One deadline for the whole answer: a stream of events does not extend it.
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
  for (;;) {
    // Events come between answers; they are passed over.
    std::size_t nul;
    // Complete messages left from an earlier call are handled before reading more; an unfinished
    // tail stays in buffer_ for the next read.
    while ((nul = buffer_.find('\0')) != std::string::npos) {
      const QJsonObject message =
          QJsonDocument::fromJson(
              QByteArray::fromStdString(buffer_.substr(0, nul)))
              .object();
      buffer_.erase(0, nul + 1);
      // An event has no id and reads as 0, so ids must not start at 0. A late answer to a call
      // that timed out is dropped here too.
      if (message["id"].toInt() != id) continue;
      if (message.contains("error")) {
        *error =
            method + ": " +
            message["error"].toObject()["message"].toString().toStdString();
        return {};
      }
      return message["result"].toObject();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fromBrowser_, POLLIN, 0};
    char chunk[65536];
    ssize_t n = 0;
    // The check of left comes first because a negative timeout would make poll wait forever. A
    // read of 0 means the browser closed its end, which fails at once instead of after the full
    // wait.
    if (left <= 0 || poll(&p, 1, int(left)) <= 0 ||
        (n = read(fromBrowser_, chunk, sizeof chunk)) <= 0) {
      *error = method + ": no answer from the browser";
      return {};
    }
    buffer_.append(chunk, std::size_t(n));
  }
}

}  // namespace httptest
