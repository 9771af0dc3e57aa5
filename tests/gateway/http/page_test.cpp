// The live page in a real browser (Debian's chromium, headless) against a
// feed the test drives: values appear and change, the charts draw, an
// outage shows at once, and the page fits a phone's width. The screenshot
// is kept as the test's artefact.
#include <atomic>
#include <thread>

#include "child_process.h"
#include "headless_chromium.h"
#include "server_fixture.h"

namespace liveview {
namespace {

// Records for both variables every 100 ms, as a line of two stations.
class ChangingValues {
 public:
  explicit ChangingValues(LiveFeed* feed)
      : thread_([this, feed] {
          for (int i = 0; !stop_; ++i) {
            const Quality q = stale_ ? Quality::kStale : Quality::kGood;
            const std::string why = stale_ ? "line down" : "";
            feed->ValueChanged(Rec("reactor_temp", 20.0f + float(i % 50) / 10,
                                   WallMs(), q, why));
            feed->ValueChanged(Rec("flow", float(i % 7), WallMs(), q, why));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~ChangingValues() {
    stop_ = true;
    thread_.join();
  }
  void Stale() { stale_ = true; }

 private:
  std::atomic<bool> stop_{false}, stale_{false};
  std::thread thread_;
};

std::string Cell(const char* name, const char* cell) {
  return std::string("document.querySelector('tr[data-name=\"") + name +
         "\"] td." + cell + "').textContent";
}

TEST_F(ServerTest, ThePageShowsChangingValuesAndAnOutage) {
  Start();
  feed_.LineUp("line");
  feed_.BrokerConnected();
  ChangingValues values(&feed_);
  testsupport::ScratchDir scratch("zumik-liveview");
  httptest::HeadlessChromium browser;
  std::string error;
  ASSERT_TRUE(browser.Start(scratch.File("profile"),
                            scratch.File("chromium.log"), 1000, 760, &error))
      << error;
  ASSERT_TRUE(browser.Navigate(server_->url(), &error)) << error;

  ASSERT_TRUE(browser.WaitUntil(Cell("flow", "value") + " !== '' && " +
                                    Cell("flow", "value") + " !== '-'",
                                20))
      << browser.Evaluate("document.body.innerHTML", &error);
  const std::string first =
      browser.Evaluate(Cell("reactor_temp", "value"), &error);
  EXPECT_TRUE(
      browser.WaitUntil(Cell("reactor_temp", "value") + " !== " + first, 5))
      << first;
  EXPECT_EQ(browser.Evaluate(Cell("flow", "quality"), &error), "\"good\"");
  EXPECT_EQ(browser.Evaluate(Cell("flow", "unit"), &error), "\"m3/h\"");
  EXPECT_EQ(browser.Evaluate(Cell("flow", "station"), &error), "\"2\"");
  EXPECT_TRUE(browser.WaitUntil(
      "document.querySelectorAll('#charts canvas').length >= 2", 10));
  EXPECT_EQ(
      browser.Evaluate("document.getElementById('outage').hidden", &error),
      "true");
  EXPECT_EQ(browser.Evaluate(
                "document.getElementById('line-state').textContent", &error),
            "\"line up\"");

  feed_.LineDown("line", "gone");
  values.Stale();
  EXPECT_TRUE(browser.WaitUntil(
      "!document.getElementById('outage').hidden && "
      "document.getElementById('outage').textContent.includes('Line down')",
      3));
  EXPECT_TRUE(browser.WaitUntil(
      "document.querySelector('tr[data-name=\"flow\"]').className === 'stale'",
      3));
  // Let the chart scroll a little past the outage, then keep the picture.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string png = std::string(ZUMIK_TEST_ARTEFACTS) + "/live-page.png";
  ASSERT_TRUE(browser.Screenshot(png, &error)) << error;
  std::printf("screenshot: %s\n", png.c_str());

  // On a phone's width nothing sticks out sideways.
  ASSERT_TRUE(browser.SetViewport(390, 800, &error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(
      browser.Evaluate(
          "document.documentElement.scrollWidth <= window.innerWidth", &error),
      "true")
      << browser.Evaluate("document.documentElement.scrollWidth", &error);
  browser.Stop();
}

}  // namespace
}  // namespace liveview
