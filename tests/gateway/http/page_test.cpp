// The live page in a real browser (Debian's chromium, headless) against a
// feed the test drives as a plant would, small (6 variables on 3
// stations) and large (1,000 on 25): the overview's tiles and counts, a
// station gone off line, the table's station filter, search and bad-first
// order, the trends' legends, units and gaps, and the line going down, on
// a desk's screen and a phone's. The screenshots are the test's
// artefacts.
#include "child_process.h"
#include "headless_chromium.h"
#include "plant_feed.h"
#include "server_fixture.h"

namespace liveview {
namespace {

class PageTest : public ServerTest, public testing::WithParamInterface<Plant> {
 protected:
  // The value of a JavaScript expression as JSON text.
  std::string Js(const std::string& expression) {
    std::string error;
    const std::string value = browser_.Evaluate(expression, &error);
    EXPECT_EQ(error, "") << expression;
    return value;
  }
  bool Until(const std::string& condition, double seconds = 10) {
    const bool ok = browser_.WaitUntil(condition, seconds);
    if (!ok) ADD_FAILURE() << "never true: " << condition;
    return ok;
  }
  void Screenshot(const std::string& what) {
    const std::string png = std::string(ZUMIK_TEST_ARTEFACTS) + "/page-" +
                            GetParam().name + "-" + what + ".png";
    std::string error;
    EXPECT_TRUE(browser_.Screenshot(png, &error)) << error;
    std::printf("screenshot: %s\n", png.c_str());
  }
  // What a person's typing and ticking does.
  void Search(const std::string& text) {
    Js("(() => { const s = document.getElementById('search'); s.value = '" +
       text + "'; s.dispatchEvent(new Event('input')); })()");
  }
  void BadFirst(bool on) {
    Js(std::string("(() => { const b = document.getElementById('bad-first');"
                   " b.checked = ") +
       (on ? "true" : "false") +
       "; b.dispatchEvent(new Event('change')); })()");
  }
  void AtSize(int width, int height) {
    std::string error;
    ASSERT_TRUE(browser_.SetViewport(width, height, &error)) << error;
    // Nothing sticks out sideways, whatever the width.
    Until("document.documentElement.scrollWidth <= window.innerWidth", 5);
  }

  testsupport::ScratchDir scratch_{"zumik-liveview-page"};
  httptest::HeadlessChromium browser_;
};

const char kVisibleRows[] =
    "[...document.querySelectorAll('#values tr[data-name]')]"
    ".filter(r => !r.hidden && !r.closest('tbody').hidden)";

std::string Row(const std::string& name) {
  return "document.querySelector('tr[data-name=\"" + name + "\"]')";
}

std::string Tile(int station) {
  return "document.querySelector('.tile[data-station=\"" +
         std::to_string(station) + "\"]')";
}

TEST_P(PageTest, AnOperatorsOverviewOfThePlant) {
  const Plant& plant = GetParam();
  feed_.SetVariables(plant.variables);
  Start();
  feed_.LineUp("line");
  feed_.BrokerConnected();
  PlantFeed values(&feed_, plant.variables);
  values.StationOff(2);
  std::string error;
  ASSERT_TRUE(browser_.Start(scratch_.File("profile"),
                             scratch_.File("chromium.log"), 1280, 800, &error))
      << error;
  ASSERT_TRUE(browser_.Navigate(server_->url() + plant.picks, &error)) << error;

  // The overview: a tile per station, station 2 off line with its
  // failures, and the values counted by quality.
  int stations = 0;
  for (const Variable& v : plant.variables)
    stations = std::max(stations, v.station);
  ASSERT_TRUE(Until("document.querySelectorAll('#stations .tile').length === " +
                    std::to_string(stations)));
  Until(Tile(2) + ".classList.contains('offline') && " + Tile(2) +
        ".querySelector('.tile-failures').textContent.match(/^[1-9]/)");
  Until(Tile(1) + ".classList.contains('online') && " + Tile(1) +
        ".querySelector('.tile-good').textContent.includes(' ago')");
  Until(
      "Number(document.querySelector('#counts .good b').textContent) > 0 && "
      "Number(document.querySelector('#counts .bad b').textContent) > 0");
  Until("document.querySelector('#counts .never b').textContent === '1'");

  // The rows: decimals as configured.
  const Variable& first = plant.variables[0];
  Until("/^\\d+\\.\\d$/.test(" + Row(first.name) +
        ".querySelector('.value').textContent)");
  for (const Variable& v : plant.variables)
    if (v.decimals == 2) {
      Until("/^\\d+\\.\\d\\d$/.test(" + Row(v.name) +
            ".querySelector('.value').textContent)");
      break;
    }

  // The trends: one chart per unit with the unit on its axis, a legend
  // entry per variable drawn.
  std::string units = "[";
  for (const std::string& u : plant.units) units += "'" + u + "',";
  units += "]";
  Until("document.querySelectorAll('#charts canvas').length >= " +
        std::to_string(plant.units.size()));
  EXPECT_EQ(Js("JSON.stringify([...document.querySelectorAll('.chart-box')]"
               ".map(b => b.dataset.unit)) === JSON.stringify(" +
               units + ")"),
            "true")
      << Js("[...document.querySelectorAll('.chart-box')].map(b => "
            "b.dataset.unit).join('|')");
  EXPECT_EQ(Js("document.querySelector('.chart-box .dygraph-ylabel')"
               ".textContent"),
            "\"" + plant.units[0] + "\"");
  const std::string legendCount =
      Js("document.querySelectorAll('.legend-item').length");
  if (plant.picks.empty())
    EXPECT_EQ(legendCount, std::to_string(plant.variables.size()));
  else
    EXPECT_EQ(legendCount, "4");
  Screenshot("desktop");

  // A tile's click filters the table to its station, whose rows show why
  // they are bad; a second click shows all again.
  Js(Tile(2) + ".click()");
  Until(std::string(kVisibleRows) +
        ".every(r => r.closest('tbody').dataset.station === '2')");
  EXPECT_EQ(Js("document.getElementById('filter-note').hidden"), "false");
  Until(std::string(kVisibleRows) +
        ".slice(0, 10).every(r => r.className === 'bad' && "
        "r.querySelector('.reason').textContent === 'no answer')");
  Js(Tile(2) + ".click()");
  Until(std::string(kVisibleRows) +
        ".length === " + std::to_string(plant.variables.size()));

  // The search box leaves the names that hold its text: the value never
  // read, which says so.
  const std::string spare = plant.variables.back().name;
  Search("SPARE");
  Until(std::string(kVisibleRows) + ".length === 1 && " + kVisibleRows +
        "[0].dataset.name === '" + spare + "'");
  Until(Row(spare) + ".querySelector('.age').textContent === 'never'");
  Search("");

  // Bad and stale first: a group with bad values leads, its bad rows on
  // top of it.
  BadFirst(true);
  Until(
      "document.querySelector('#values tbody tr[data-name]').className "
      "=== 'bad'");
  BadFirst(false);
  Until(
      "document.querySelector('#values tbody tr[data-name]').dataset.name "
      "=== '" +
      first.name + "'");

  // The line down: the banner, every value stale, and a gap in each trend.
  values.LineDown(true);
  Until(
      "!document.getElementById('outage').hidden && "
      "document.getElementById('outage').textContent.includes('Line down')");
  Until(Row(first.name) + ".className === 'stale'");
  Until(
      "[...document.querySelectorAll('.legend-item')].every(i => "
      "i.classList.contains('in-gap') && "
      "(i.dataset.gaps >= 1 || i.dataset.name.includes('spare')))");
  Until(Tile(1) + ".classList.contains('offline')");
  Screenshot("desktop-line-down");
  AtSize(390, 844);
  Screenshot("phone-line-down");

  // Back up: the values are good again and the gap stays in the trend.
  values.LineDown(false);
  Until(Row(first.name) + ".className === 'good'");
  Until(
      "[...document.querySelectorAll('.legend-item')].some(i => "
      "!i.classList.contains('in-gap') && i.dataset.gaps >= 1)");
  Screenshot("phone");
  browser_.Stop();
}

INSTANTIATE_TEST_SUITE_P(Plants, PageTest,
                         testing::Values(SmallPlant(), LargePlant()),
                         [](const testing::TestParamInfo<Plant>& p) {
                           return std::string(p.param.name);
                         });

// At plant scale a row is painted only when it is on screen: one far
// below the first screen waits until it is scrolled into view.
TEST_F(ServerTest, RowsOffScreenArePaintedWhenTheyComeIntoView) {
  const Plant plant = LargePlant();
  feed_.SetVariables(plant.variables);
  for (const Variable& v : plant.variables) {
    ValueRecord r = Rec(v.name, 12.5f, WallMs(), Quality::kGood, "");
    r.unit = v.unit;
    feed_.ValueChanged(r);
  }
  Start();
  testsupport::ScratchDir scratch("zumik-liveview-rows");
  httptest::HeadlessChromium browser;
  std::string error;
  ASSERT_TRUE(browser.Start(scratch.File("profile"),
                            scratch.File("chromium.log"), 1280, 800, &error))
      << error;
  ASSERT_TRUE(browser.Navigate(server_->url(), &error)) << error;
  const std::string value =
      "document.querySelector('tr[data-name=\"st24_flow3\"] "
      ".value').textContent";
  ASSERT_TRUE(browser.WaitUntil(
      "document.querySelector('tr[data-name=\"st01_temp0\"] .value')"
      ".textContent === '12.5'",
      10))
      << browser.Evaluate("document.body.innerText.slice(0, 2000)", &error);
  EXPECT_EQ(browser.Evaluate(value, &error), "\"\"");
  browser.Evaluate(
      "document.querySelector('tr[data-name=\"st24_flow3\"]')"
      ".scrollIntoView()",
      &error);
  EXPECT_TRUE(browser.WaitUntil(value + " === '12.5'", 5))
      << browser.Evaluate(value, &error);
}

}  // namespace
}  // namespace liveview
