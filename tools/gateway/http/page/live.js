// The live page: the table and the trends follow the gateway's event
// stream (/events). The stream starts with a snapshot of every variable;
// each later event is one new record or a change of the line's or the
// broker's state. The history of the chosen span comes from /api/history.
"use strict";

const state = {
  vars: new Map(),   // name -> {info, row, ms, payload, points}
  offsetMs: 0,       // the gateway's clock minus ours
  line: null,
  broker: null,
  streamUp: false,
  charts: [],        // {graph, names}
};

function now() { return Date.now() + state.offsetMs; }
function spanMs() { return Number(document.getElementById("chart-span").value) * 1000; }

function cell(row, cls) {
  const td = document.createElement("td");
  td.className = cls;
  row.appendChild(td);
  return td;
}

function buildTable(variables) {
  const body = document.querySelector("#values tbody");
  body.replaceChildren();
  state.vars.clear();
  for (const info of variables) {
    const row = document.createElement("tr");
    row.dataset.name = info.name;
    cell(row, "name").textContent = info.name;
    cell(row, "station").textContent = info.station;
    cell(row, "value");
    cell(row, "unit").textContent = info.unit;
    cell(row, "quality");
    cell(row, "age");
    body.appendChild(row);
    const v = { info: info, row: row, ms: null, payload: null, points: [] };
    state.vars.set(info.name, v);
    if (info.payload) showRecord(v, info.ms, info.payload);
  }
}

function showRecord(v, ms, payload) {
  v.ms = ms;
  v.payload = payload;
  v.row.className = payload.quality;
  v.row.querySelector(".value").textContent =
      payload.value === null ? "-" : String(payload.value);
  const quality = v.row.querySelector(".quality");
  quality.textContent = payload.quality;
  quality.title = payload.reason || "";
  // Only numbers are drawn: no value is null, NaN and infinities are text.
  if (typeof payload.value === "number") v.points.push([new Date(ms), payload.value]);
}

function showAges() {
  for (const v of state.vars.values()) {
    const age = v.row.querySelector(".age");
    if (v.ms === null) { age.textContent = "-"; continue; }
    const s = Math.max(0, (now() - v.ms) / 1000);
    age.textContent = s < 10 ? s.toFixed(1) + " s" :
        s < 120 ? Math.round(s) + " s" : Math.round(s / 60) + " min";
  }
}

function showStates() {
  const mark = (id, up, text) => {
    const el = document.getElementById(id);
    el.className = "state " + (up === null ? "" : up ? "up" : "down");
    el.textContent = text + (up === null ? " ?" : up ? " up" : " down");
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

// The chart choice: one chart per variable, or one per poll group.
function buildChoice() {
  const select = document.getElementById("chart-choice");
  const chosen = select.value;
  const groups = [...new Set([...state.vars.values()].map(v => v.info.group))];
  select.replaceChildren(new Option("each variable", "each"));
  for (const g of groups.sort((a, b) => a - b))
    select.add(new Option("poll group " + g, "group:" + g));
  select.value = [...select.options].some(o => o.value === chosen) ? chosen : "each";
}

function buildCharts() {
  const section = document.getElementById("charts");
  section.replaceChildren();
  state.charts = [];
  if (typeof Dygraph === "undefined") return;
  const choice = document.getElementById("chart-choice").value;
  const sets = [];
  if (choice === "each") {
    for (const name of state.vars.keys()) sets.push([name]);
  } else {
    const group = Number(choice.slice(6));
    sets.push([...state.vars.values()].filter(v => v.info.group === group)
                                       .map(v => v.info.name));
  }
  for (const names of sets) {
    if (names.length === 0) continue;
    const title = document.createElement("div");
    title.className = "chart-title";
    title.textContent = names.length === 1
        ? names[0] + (state.vars.get(names[0]).info.unit ? " (" + state.vars.get(names[0]).info.unit + ")" : "")
        : names.join(", ");
    const div = document.createElement("div");
    div.className = "chart";
    section.append(title, div);
    const graph = new Dygraph(div, rows(names), {
      labels: ["time"].concat(names),
      connectSeparatedPoints: true,
      drawPoints: true,
      legend: "follow",
      dateWindow: [now() - spanMs(), now()],
      axes: { x: { pixelsPerLabel: 90, axisLabelWidth: 70 } },
    });
    state.charts.push({ graph: graph, names: names });
  }
}

// Rows for dygraphs: one per time any of the names has a point.
function rows(names) {
  if (names.length === 1) {
    const points = state.vars.get(names[0]).points;
    if (!points.length) return [[new Date(now()), null]];
    // A value holds until the next one: the line runs on to now.
    return points.concat([[new Date(now()), points[points.length - 1][1]]]);
  }
  const byTime = new Map();
  names.forEach((name, i) => {
    for (const [t, value] of state.vars.get(name).points) {
      const key = t.getTime();
      if (!byTime.has(key)) byTime.set(key, [t].concat(names.map(() => null)));
      byTime.get(key)[i + 1] = value;
    }
  });
  const all = [...byTime.values()].sort((a, b) => a[0] - b[0]);
  return all.length ? all : [[new Date(now())].concat(names.map(() => null))];
}

// Keeps the points of the span only, and moves every chart to now.
function scroll() {
  const oldest = now() - spanMs();
  for (const v of state.vars.values()) {
    let drop = 0;
    while (drop < v.points.length && v.points[drop][0].getTime() < oldest) ++drop;
    if (drop) v.points.splice(0, drop);
  }
  for (const c of state.charts)
    c.graph.updateOptions({ file: rows(c.names), dateWindow: [oldest, now()] });
}

async function loadHistory() {
  const seconds = spanMs() / 1000;
  await Promise.all([...state.vars.values()].map(async v => {
    try {
      const reply = await fetch("/api/history?name=" + encodeURIComponent(v.info.name) +
                                "&seconds=" + seconds);
      if (!reply.ok) return;
      const history = await reply.json();
      v.points = history.samples.filter(s => typeof s[1] === "number")
                                .map(s => [new Date(s[0]), s[1]]);
    } catch (e) { /* the stream brings what follows */ }
  }));
  buildCharts();
}

function onSnapshot(e) {
  const snapshot = JSON.parse(e.data);
  state.offsetMs = snapshot.now - Date.now();
  state.line = snapshot.line;
  state.broker = snapshot.broker;
  buildTable(snapshot.variables);
  buildChoice();
  showStates();
  showAges();
  loadHistory();
}

function onValue(e) {
  const event = JSON.parse(e.data);
  const v = state.vars.get(event.name);
  if (v) showRecord(v, event.ms, event.payload);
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
  stream.addEventListener("status", onStatus);
  stream.onopen = () => { state.streamUp = true; showStates(); };
  stream.onerror = () => { state.streamUp = false; showStates(); };
}

document.getElementById("chart-choice").addEventListener("change", buildCharts);
document.getElementById("chart-span").addEventListener("change", loadHistory);
showStates();
connect();
setInterval(() => { showAges(); scroll(); }, 1000);
