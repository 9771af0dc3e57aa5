// The live page: an overview of the line (its stations and the values by
// quality), the table of the variables grouped by station, and trends of
// the variables the user picks. It follows the gateway's event stream
// (/events): a snapshot of every variable first, then one event per new
// record, a change of the line's or the broker's state, or a station going
// on or off line. The stations' figures are read again from /api/stations
// every two seconds, and the trends' span from /api/history.
//
// A plant has a thousand variables and a browser that should hardly notice
// them: events only mark what changed, and one pass per animation frame
// paints the rows that are on screen; a row scrolled into view is painted
// then.
"use strict";

// Below this many variables every one is drawn in the trends at first;
// above it the user picks a few.
const kSmallPlant = 12;
const kMostPicks = 24;
const kStationsEveryMs = 2000;
const kColours = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                  "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"];
const kQualityOrder = { bad: 0, stale: 1, never: 2, good: 3 };

const state = {
  vars: new Map(),      // name -> variable (see addVariable)
  stations: new Map(),  // number -> {info, tile, group, head, vars}
  offsetMs: 0,          // the gateway's clock minus ours
  line: null,
  broker: null,
  streamUp: false,
  station: null,        // the station the table is filtered to
  search: "",
  badFirst: false,
  picks: new Set(),
  charts: [],           // {unit, names, graph, box, legend, dirty}
  counts: { good: 0, bad: 0, stale: 0, never: 0 },
  dirty: new Set(),     // variables whose row waits to be painted
  frame: 0,             // the animation frame asked for, or 0
  reorder: false,       // qualities changed while sorted bad first
  observer: null,
  firstScreen: false,
};

function now() { return Date.now() + state.offsetMs; }
function spanMs() { return Number(document.getElementById("chart-span").value) * 1000; }
// Writes the text only when it differs: an unchanged text left alone costs
// the browser no new layout.
function setText(e, text) {
  if (e.textContent !== text) e.textContent = text;
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function ageText(ms) {
  if (!ms) return "never";
  const s = Math.max(0, (now() - ms) / 1000);
  return s < 10 ? s.toFixed(1) + " s" : s < 120 ? Math.round(s) + " s" :
      s < 7200 ? Math.round(s / 60) + " min" : Math.round(s / 3600) + " h";
}

function valueText(v) {
  const value = v.payload ? v.payload.value : null;
  if (value === null || value === undefined) return "-";
  return typeof value === "number" ? value.toFixed(v.info.decimals) : String(value);
}

// "never" until the gateway has a record of the variable; a read that
// failed from the start is bad, with the age "never".
function qualityOf(v) {
  return v.payload ? v.payload.quality : "never";
}

// ---- the table ----

function addVariable(info) {
  const row = el("tr");
  row.dataset.name = info.name;
  const pick = el("input");
  pick.type = "checkbox";
  pick.title = "Draw " + info.name + " in the trends";
  pick.setAttribute("aria-label", pick.title);
  row.appendChild(el("td", "pick")).appendChild(pick);
  row.appendChild(el("td", "name", info.name));
  const value = row.appendChild(el("td", "value"));
  value.dataset.unit = info.unit;
  row.appendChild(el("td", "unit", info.unit));
  const cells = { value: value, quality: row.appendChild(el("td", "quality")),
                  reason: row.appendChild(el("td", "reason")),
                  age: row.appendChild(el("td", "age")), pick: pick };
  const v = { info: info, row: row, cells: cells, ms: null, payload: null,
              quality: "never", points: [], onScreen: false, shown: true,
              agePainted: "" };
  pick.addEventListener("change", () => setPick(info.name, pick.checked));
  state.vars.set(info.name, v);
  ++state.counts.never;
  return v;
}

function stationOf(number) {
  let s = state.stations.get(number);
  if (s) return s;
  const group = el("tbody", "station-group");
  group.dataset.station = number;
  const head = el("tr", "group-head");
  const cell = head.appendChild(el("th"));
  cell.colSpan = 7;
  cell.addEventListener("click", () => filterStation(number));
  group.appendChild(head);
  const tile = el("button", "tile");
  tile.type = "button";
  tile.dataset.station = number;
  tile.setAttribute("role", "listitem");
  tile.append(el("span", "tile-name", "Station " + number), el("span", "tile-state"),
              el("span", "tile-good"), el("span", "tile-failures"));
  tile.addEventListener("click", () => filterStation(number));
  s = { number: number, info: { online: null, last_good_ms: null, failures_1m: 0 },
        tile: tile, group: group, head: cell, vars: [] };
  state.stations.set(number, s);
  return s;
}

function buildTable(variables, stations) {
  const table = document.getElementById("values");
  for (const s of state.stations.values()) s.group.remove();
  document.getElementById("stations").replaceChildren();
  if (state.observer) state.observer.disconnect();
  state.vars.clear();
  state.stations.clear();
  state.dirty.clear();
  state.counts = { good: 0, bad: 0, stale: 0, never: 0 };
  for (const s of stations) stationOf(s.station).info = s;
  for (const info of variables) {
    const v = addVariable(info);
    const s = stationOf(info.station);
    s.vars.push(v);
    s.group.appendChild(v.row);
    if (info.payload) showRecord(v, info.ms, info.payload);
    state.dirty.add(v);
  }
  const numbers = [...state.stations.keys()].sort((a, b) => a - b);
  for (const n of numbers) {
    const s = state.stations.get(n);
    table.appendChild(s.group);
    document.getElementById("stations").appendChild(s.tile);
  }
  if (state.station !== null && !state.stations.has(state.station)) state.station = null;
  // Rows report when they come into view, and are painted then.
  state.observer = new IntersectionObserver(entries => {
    for (const e of entries) {
      const v = state.vars.get(e.target.dataset.name);
      if (!v) continue;
      v.onScreen = e.isIntersecting;
      if (v.onScreen) state.dirty.add(v);
    }
    schedule();
  }, { rootMargin: "200px 0px" });
  for (const v of state.vars.values()) state.observer.observe(v.row);
  applyFilter();
  paintStations();
  schedule();
}

function showRecord(v, ms, payload) {
  v.ms = ms || null;
  v.payload = payload;
  const quality = qualityOf(v);
  if (quality !== v.quality) {
    --state.counts[v.quality];
    ++state.counts[quality];
    v.quality = quality;
    if (state.badFirst) state.reorder = true;
  }
  state.dirty.add(v);
  schedule();
}

function paintRow(v) {
  const payload = v.payload || {};
  if (v.row.className !== v.quality) v.row.className = v.quality;
  setText(v.cells.value, valueText(v));
  setText(v.cells.quality, v.quality === "never" ? "-" : v.quality);
  setText(v.cells.reason, payload.reason || "");
  if (v.cells.reason.title !== (payload.reason || "")) v.cells.reason.title = payload.reason || "";
  paintAge(v);
}

function paintAge(v) {
  const text = ageText(v.ms);
  if (text !== v.agePainted) v.cells.age.textContent = v.agePainted = text;
}

function schedule() {
  if (!state.frame) state.frame = requestAnimationFrame(flush);
}

// One pass per frame: the rows on screen that changed, and the counts.
// The first pass that paints rows marks the page's first screen, which a
// benchmark reads (performance.getEntriesByName).
function flush() {
  state.frame = 0;
  let painted = 0;
  for (const v of state.dirty) {
    if (!v.onScreen || !v.shown) continue;
    paintRow(v);
    state.dirty.delete(v);
    ++painted;
  }
  paintCounts();
  if (painted && !state.firstScreen) {
    state.firstScreen = true;
    performance.mark("zumik-first-screen");
  }
}

function paintCounts() {
  for (const q of Object.keys(state.counts))
    setText(document.querySelector("#counts ." + q + " b"), String(state.counts[q]));
}

function problems(s) {
  return s.vars.reduce((n, v) => n + (v.quality === "bad" || v.quality === "stale"), 0);
}

// Rows by quality within each station when sorted bad first, stations with
// bad or stale values on top; the configuration's order otherwise.
function sortRows() {
  const table = document.getElementById("values");
  const groups = [...state.stations.values()];
  if (state.badFirst) groups.sort((a, b) => (problems(b) > 0) - (problems(a) > 0) || a.number - b.number);
  else groups.sort((a, b) => a.number - b.number);
  for (const s of groups) {
    const rows = state.badFirst
        ? [...s.vars].sort((a, b) => kQualityOrder[a.quality] - kQualityOrder[b.quality])
        : s.vars;
    s.group.append(...rows.map(v => v.row));
    table.appendChild(s.group);
  }
  paintGroupHeads();
}

function matches(v) {
  return (state.station === null || v.info.station === state.station) &&
      (state.search === "" || v.info.name.toLowerCase().includes(state.search));
}

function applyFilter() {
  let shown = 0;
  for (const s of state.stations.values()) {
    let any = false;
    for (const v of s.vars) {
      v.shown = matches(v);
      v.row.hidden = !v.shown;
      if (v.shown) { any = true; ++shown; state.dirty.add(v); }
    }
    s.group.hidden = !any;
    s.tile.classList.toggle("chosen", state.station === s.number);
  }
  document.getElementById("shown").textContent =
      shown === state.vars.size ? state.vars.size + " variables"
                                : shown + " of " + state.vars.size + " variables";
  const note = document.getElementById("filter-note");
  note.hidden = state.station === null;
  if (state.station !== null) {
    note.replaceChildren("Station " + state.station + " only ");
    const all = note.appendChild(el("button", "", "show all"));
    all.type = "button";
    all.addEventListener("click", () => filterStation(state.station));
  }
  paintGroupHeads();
  schedule();
}

function filterStation(number) {
  state.station = state.station === number ? null : number;
  applyFilter();
}

// ---- the stations ----

function stationStateText(info) {
  return info.online === null ? "not heard yet" : info.online ? "online" : "offline";
}

function paintStations() {
  for (const s of state.stations.values()) {
    const info = s.info;
    s.tile.classList.toggle("online", info.online === true);
    s.tile.classList.toggle("offline", info.online === false);
    setText(s.tile.querySelector(".tile-state"), stationStateText(info));
    setText(s.tile.querySelector(".tile-good"),
            info.last_good_ms ? "good " + ageText(info.last_good_ms) + " ago" : "never good");
    setText(s.tile.querySelector(".tile-failures"), info.failures_1m + " failed/min");
    const title = "Station " + s.number + ": " + stationStateText(info) +
        ", last good answer " + (info.last_good_ms ? ageText(info.last_good_ms) + " ago" : "never") +
        ", " + info.failures_1m + " failed requests in the last minute";
    if (s.tile.title !== title) s.tile.title = title;
  }
  paintGroupHeads();
}

function paintGroupHeads() {
  for (const s of state.stations.values()) {
    const bad = problems(s);
    setText(s.head, "Station " + s.number + " \u00b7 " + stationStateText(s.info) +
        " \u00b7 " + s.vars.length + (s.vars.length === 1 ? " variable" : " variables") +
        (bad ? " \u00b7 " + bad + " bad or stale" : ""));
    const cls = "group-head " + (s.info.online === false ? "offline" : s.info.online ? "online" : "");
    if (s.head.parentElement.className !== cls) s.head.parentElement.className = cls;
  }
}

function setStations(list) {
  for (const info of list) {
    const s = state.stations.get(info.station);
    if (s) s.info = info;
  }
  paintStations();
}

async function pollStations() {
  try {
    const reply = await fetch("/api/stations", { cache: "no-store" });
    if (reply.ok) setStations(await reply.json());
  } catch (e) { /* the stream's state shows a lost gateway */ }
}

// ---- the line, the broker, the page ----

function showStates() {
  const mark = (id, up, text) => {
    const e = document.getElementById(id);
    e.className = "state " + (up === null ? "" : up ? "up" : "down");
    e.textContent = text + (up === null ? " ?" : up ? " up" : " down");
  };
  mark("line-state", state.line, "line");
  mark("broker-state", state.broker, "broker");
  mark("stream-state", state.streamUp, "gateway");
  const problems = [];
  if (!state.streamUp) problems.push("No contact with the gateway: the page is not being updated.");
  else {
    if (state.line === false) problems.push("Line down: no answers from the instruments, values are stale.");
    if (state.broker === false) problems.push("Broker disconnected: values are not reaching MQTT.");
  }
  const outage = document.getElementById("outage");
  outage.textContent = problems.join(" ");
  outage.hidden = problems.length === 0;
}

// ---- the trends ----

// The picks live in the address (#trend=a,b), so that a view can be kept
// as a bookmark or sent to a colleague.
function readPicks() {
  const m = /(?:^#|&)trend=([^&]*)/.exec(location.hash);
  if (!m) return null;
  return m[1] === "" ? [] : m[1].split(",").map(decodeURIComponent);
}

function writePicks() {
  const list = [...state.picks].map(encodeURIComponent).join(",");
  history.replaceState(null, "", "#trend=" + list);
}

function setPick(name, on) {
  if (on && state.picks.size >= kMostPicks) {
    state.vars.get(name).cells.pick.checked = false;
    document.getElementById("trend-note").textContent =
        "At most " + kMostPicks + " variables in the trends: clear some first.";
    return;
  }
  if (on) state.picks.add(name); else state.picks.delete(name);
  writePicks();
  loadHistory();
}

function choosePicks() {
  const wanted = readPicks();
  state.picks = new Set();
  const names = wanted !== null ? wanted :
      state.vars.size <= kSmallPlant ? [...state.vars.keys()] : [];
  for (const name of names)
    if (state.vars.has(name) && state.picks.size < kMostPicks) state.picks.add(name);
  for (const v of state.vars.values()) v.cells.pick.checked = state.picks.has(v.info.name);
}

// A point of a trend: the value, or NaN where the value was bad or stale
// or the line was down, which the chart leaves as a gap.
function point(ms, value, quality) {
  return [ms, quality === "good" && typeof value === "number" ? value : NaN];
}

function seriesOptions(names) {
  const series = {};
  for (const name of names) series[name] = { stepPlot: state.vars.get(name).info.step };
  return series;
}

function buildCharts() {
  const section = document.getElementById("charts");
  section.replaceChildren();
  for (const c of state.charts) if (c.graph) c.graph.destroy();
  state.charts = [];
  const note = document.getElementById("trend-note");
  document.getElementById("trend-clear").hidden = state.picks.size === 0;
  if (state.picks.size === 0) {
    note.textContent = "Tick variables in the table's Trend column to draw them here.";
    return;
  }
  note.textContent = state.picks.size + (state.picks.size === 1 ? " variable" : " variables") +
      " in the trends; tick more or fewer in the table.";
  // One chart per unit: every line of a chart reads on its one axis.
  const byUnit = new Map();
  for (const name of state.picks) {
    const unit = state.vars.get(name).info.unit;
    if (!byUnit.has(unit)) byUnit.set(unit, []);
    byUnit.get(unit).push(name);
  }
  for (const [unit, names] of byUnit) {
    const box = section.appendChild(el("div", "chart-box"));
    box.dataset.unit = unit;
    box.appendChild(el("div", "chart-title", unit ? "in " + unit : "without a unit"));
    const legend = box.appendChild(el("div", "legend"));
    const colours = names.map((n, i) => kColours[i % kColours.length]);
    const items = names.map((name, i) => {
      const item = legend.appendChild(el("span", "legend-item"));
      item.dataset.name = name;
      const swatch = item.appendChild(el("span", "swatch"));
      swatch.style.background = colours[i];
      item.append(el("span", "legend-name", name), el("span", "legend-value"));
      return item;
    });
    const div = box.appendChild(el("div", "chart"));
    const c = { unit: unit, names: names, box: box, items: items, graph: null, dirty: true, rows: null };
    state.charts.push(c);
    if (typeof Dygraph === "undefined") continue;
    c.rows = rows(names);
    c.graph = new Dygraph(div, c.rows, {
      labels: ["time"].concat(names),
      colors: colours,
      series: seriesOptions(names),
      connectSeparatedPoints: true,
      ylabel: unit,
      legend: "follow",
      labelsSeparateLines: true,
      dateWindow: [now() - spanMs(), now()],
      axes: { x: { pixelsPerLabel: 90, axisLabelWidth: 70 },
              y: { axisLabelWidth: 50 } },
    });
    c.dirty = false;
  }
  paintLegends();
}

// Rows for a chart: one per time any of its variables has a point, null
// where a variable has none (the line goes on through it) and NaN where it
// has a gap; a last row holds each good value on to now.
function rows(names) {
  const byTime = new Map();
  names.forEach((name, i) => {
    for (const [ms, value] of state.vars.get(name).points) {
      let row = byTime.get(ms);
      if (!row) byTime.set(ms, row = [new Date(ms)].concat(names.map(() => null)));
      row[i + 1] = value;
    }
  });
  const all = [...byTime.values()].sort((a, b) => a[0] - b[0]);
  const last = names.map(name => {
    const points = state.vars.get(name).points;
    return points.length ? points[points.length - 1][1] : null;
  });
  all.push([new Date(now())].concat(last.map(x => (x === null || isNaN(x)) ? null : x)));
  return all;
}

function gapsOf(points) {
  let gaps = 0;
  for (let i = 0; i < points.length; ++i)
    if (isNaN(points[i][1]) && (i === 0 || !isNaN(points[i - 1][1]))) ++gaps;
  return gaps;
}

function paintLegends() {
  for (const c of state.charts) {
    c.names.forEach((name, i) => {
      const v = state.vars.get(name);
      const item = c.items[i];
      const gaps = gapsOf(v.points);
      if (item.dataset.gaps !== String(gaps)) item.dataset.gaps = gaps;
      item.classList.toggle("in-gap", v.quality !== "good");
      setText(item.querySelector(".legend-value"),
          v.quality === "good" ? valueText(v) + (v.info.unit ? " " + v.info.unit : "")
                               : (v.quality === "never" ? "never read" : v.quality) +
                                 (gaps ? ", " + gaps + (gaps === 1 ? " gap" : " gaps") : ""));
    });
  }
}

// Keeps the points of the span only, and moves every chart to now.
function scroll() {
  const oldest = now() - spanMs();
  for (const name of state.picks) {
    const points = state.vars.get(name).points;
    let drop = 0;
    // The last point before the span stays: a step or a gap begins there.
    while (drop + 1 < points.length && points[drop + 1][0] < oldest) ++drop;
    if (drop) points.splice(0, drop);
  }
  for (const c of state.charts) {
    if (!c.graph) continue;
    c.rows = rows(c.names);
    c.graph.updateOptions({ file: c.rows, dateWindow: [oldest, now()] });
  }
  paintLegends();
}

let historyRequest = 0;
async function loadHistory() {
  const request = ++historyRequest;
  const seconds = spanMs() / 1000;
  const names = [...state.picks];
  const loaded = await Promise.all(names.map(async name => {
    try {
      const reply = await fetch("/api/history?name=" + encodeURIComponent(name) +
                                "&seconds=" + seconds, { cache: "no-store" });
      if (!reply.ok) return null;
      const history = await reply.json();
      return history.samples.map(s => point(s[0], s[1], s[2]));
    } catch (e) { return null; /* the stream brings what follows */ }
  }));
  // A later choice overtook this one: its answer counts.
  if (request !== historyRequest) return;
  names.forEach((name, i) => {
    const v = state.vars.get(name);
    if (v && loaded[i]) v.points = loaded[i];
  });
  buildCharts();
}

// ---- the stream ----

function onSnapshot(e) {
  const snapshot = JSON.parse(e.data);
  state.offsetMs = snapshot.now - Date.now();
  state.line = snapshot.line;
  state.broker = snapshot.broker;
  buildTable(snapshot.variables, snapshot.stations);
  choosePicks();
  showStates();
  loadHistory();
}

function onValue(e) {
  const event = JSON.parse(e.data);
  const v = state.vars.get(event.name);
  if (!v) return;
  showRecord(v, event.ms, event.payload);
  // A good value is a good answer of its station: the tile's last good
  // answer follows without waiting for the next poll.
  const s = state.stations.get(v.info.station);
  if (s && event.payload.quality === "good" && event.ms > (s.info.last_good_ms || 0))
    s.info.last_good_ms = event.ms;
  if (state.picks.has(event.name))
    v.points.push(point(event.at, event.payload.value, event.payload.quality));
}

// Reads that brought no change: only the ages move (and the tiles' last
// good answers, when the value is good).
function onReads(e) {
  const reads = JSON.parse(e.data);
  for (const name in reads) {
    const v = state.vars.get(name);
    const ms = reads[name];
    if (!v || !ms || ms <= (v.ms || 0)) continue;
    v.ms = ms;
    const s = state.stations.get(v.info.station);
    if (s && v.quality === "good" && ms > (s.info.last_good_ms || 0))
      s.info.last_good_ms = ms;
    state.dirty.add(v);
  }
  schedule();
}

function onStatus(e) {
  const status = JSON.parse(e.data);
  state.line = status.line;
  state.broker = status.broker;
  showStates();
}

function connect() {
  const stream = new EventSource("/events");
  stream.addEventListener("snapshot", onSnapshot);
  stream.addEventListener("value", onValue);
  stream.addEventListener("reads", onReads);
  stream.addEventListener("status", onStatus);
  stream.addEventListener("stations", e => setStations(JSON.parse(e.data)));
  stream.onopen = () => { state.streamUp = true; showStates(); };
  stream.onerror = () => { state.streamUp = false; showStates(); };
}

// Once a second: the ages of the rows on screen, the order when sorted bad
// first (rows that jump at every change could not be read), the tiles'
// last good answers, and the trends.
function tick() {
  for (const v of state.vars.values()) if (v.onScreen && v.shown) paintAge(v);
  if (state.reorder) {
    state.reorder = false;
    sortRows();
  }
  paintStations();
  scroll();
}

document.getElementById("search").addEventListener("input", e => {
  state.search = e.target.value.trim().toLowerCase();
  applyFilter();
});
document.getElementById("bad-first").addEventListener("change", e => {
  state.badFirst = e.target.checked;
  sortRows();
});
document.getElementById("chart-span").addEventListener("change", loadHistory);
document.getElementById("trend-clear").addEventListener("click", () => {
  state.picks.clear();
  for (const v of state.vars.values()) v.cells.pick.checked = false;
  writePicks();
  buildCharts();
});
showStates();
connect();
setInterval(tick, 1000);
setInterval(pollStations, kStationsEveryMs);
