// What the live page costs a browser at plant scale: headless chromium on
// the page of a web view whose feed carries a plant of 1,000 variables
// (25 stations of 40, each variable a new record every second unless
// --rate says otherwise). Prints the time to the first screen (the page's
// own mark when it first paints rows, and the first contentful paint,
// both from the start of the navigation), and over --seconds the share of
// a core the page's main thread took (the DevTools protocol's
// Performance.getMetrics TaskDuration) and the share all the browser's
// processes took (their CPU time in /proc).
//
//   zumik_bench_page [--stations N] [--rate RECORDS_PER_SECOND]
//                    [--seconds S] [--trends NAME,NAME...]
//
// The trends are four variables of two units by default; --trends ''
// draws none.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "headless_chromium.h"
#include "plant_feed.h"
#include "server.h"

namespace {

double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The CPU seconds of a process and all its descendants, from /proc.
double TreeCpuSeconds(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, double> cpu;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  const double tick = double(sysconf(_SC_CLK_TCK));
  while (dirent* e = readdir(proc)) {
    const pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string text;
    if (!std::getline(in, text)) continue;
    // After the name in parentheses: state, ppid, ... utime (14), stime
    // (15), counted from the first field.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long values[13] = {};
    for (int i = 0; i < 13 && fields >> field; ++i)
      values[i] = std::atol(field.c_str());
    parent[pid] = pid_t(values[1]);
    cpu[pid] = double(values[11] + values[12]) / tick;
  }
  closedir(proc);
  double total = 0;
  for (const auto& [pid, seconds] : cpu) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == root) {
        total += seconds;
        break;
      }
  }
  return total;
}

struct Sample {
  double wall = 0;
  double task = 0;  // the page's main thread, seconds
  double tree = 0;  // every browser process, seconds
};

bool Measure(httptest::HeadlessChromium& browser, Sample* s,
             std::string* error) {
  std::map<std::string, double> metrics;
  if (!browser.Metrics(&metrics, error)) return false;
  s->wall = Seconds();
  s->task = metrics["TaskDuration"];
  s->tree = TreeCpuSeconds(browser.pid());
  return true;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "zumik_bench_page: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int stations = 25;
  double rate = 0;
  double seconds = 30;
  const liveview::Plant plant0 = liveview::LargePlant(25);
  std::string trends = plant0.picks.substr(plant0.picks.find('=') + 1);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--stations")
      stations = std::atoi(argv[i + 1]);
    else if (a == "--rate")
      rate = std::atof(argv[i + 1]);
    else if (a == "--seconds")
      seconds = std::atof(argv[i + 1]);
    else if (a == "--trends")
      trends = argv[i + 1];
    else
      return Fail("unknown argument " + a);
  }
  const liveview::Plant plant = liveview::LargePlant(stations);
  liveview::LiveFeed feed;
  feed.SetVariables(plant.variables);
  liveview::ServerOptions options;
  options.listen = "127.0.0.1:0";
  liveview::HttpServer server(&feed, options);
  std::string error;
  if (!server.Start(&error)) return Fail(error);
  feed.LineUp("line");
  feed.BrokerConnected();
  liveview::PlantFeed values(&feed, plant.variables, rate);
  // A plant that has run a while: every value there before the page opens.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  std::string dir =
      (std::filesystem::temp_directory_path() / "zumik-bench-page-XXXXXX")
          .string();
  const char* profile = mkdtemp(dir.data());
  if (!profile) return Fail("cannot make a profile directory");
  httptest::HeadlessChromium browser;
  if (!browser.Start(std::string(profile) + "/profile",
                     std::string(profile) + "/chromium.log", 1280, 800, &error))
    return Fail(error);
  if (!browser.Navigate(server.url() + "#trend=" + trends, &error))
    return Fail(error);
  // A page without the mark (an older one, measured for comparison) is
  // measured all the same.
  const bool marked = browser.WaitUntil(
      "performance.getEntriesByName('zumik-first-screen').length", 20);
  const std::string firstScreen =
      marked ? browser.Evaluate(
                   "performance.getEntriesByName("
                   "'zumik-first-screen')[0].startTime",
                   &error)
             : "";
  const std::string contentful = browser.Evaluate(
      "(performance.getEntriesByName('first-contentful-paint')[0] || "
      "{startTime: null}).startTime",
      &error);
  // The trends' history and the first reflows settle first.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Sample start, end;
  const std::uint64_t recordsBefore = values.records();
  if (!Measure(browser, &start, &error)) return Fail(error);
  std::this_thread::sleep_for(std::chrono::milliseconds(long(seconds * 1000)));
  if (!Measure(browser, &end, &error)) return Fail(error);
  const std::uint64_t records = values.records() - recordsBefore;
  const std::string rows = browser.Evaluate(
      "document.querySelectorAll('#values tr[data-name]').length", &error);
  browser.Stop();
  server.Stop();
  std::filesystem::remove_all(profile);

  const double wall = end.wall - start.wall;
  std::printf("variables           %zu on %d stations (rows on the page: %s)\n",
              plant.variables.size(), stations, rows.c_str());
  std::printf("records             %.0f a second into the page's stream\n",
              double(records) / wall);
  std::printf("trends              %s\n",
              trends.empty() ? "none" : trends.c_str());
  if (marked)
    std::printf(
        "first screen        %.0f ms after the navigation started "
        "(first contentful paint %.0f ms)\n",
        std::atof(firstScreen.c_str()), std::atof(contentful.c_str()));
  else
    std::printf(
        "first screen        not marked by the page (first contentful "
        "paint %.0f ms)\n",
        std::atof(contentful.c_str()));
  std::printf("page's main thread  %.3f of a core over %.1f s (TaskDuration)\n",
              (end.task - start.task) / wall, wall);
  std::printf("browser, all of it  %.3f of a core (its processes' CPU time)\n",
              (end.tree - start.tree) / wall);
  return 0;
}
