// The console's page: plain HTML with inline script and SVG, nothing fetched from elsewhere.
// It renders the state inlined at serving time at once, then polls /api/state every second.

#include "tools/devcloud/internal.h"

namespace senlo::devcloud {

// The page's script renders the state, then replaces it every second from /api/state. A failed
// fetch puts a notice where the last refusal shows, and a non-OK answer leaves the page as it was.
// A null initial state draws nothing until the first poll. Each chart spreads its points over x
// from 2 to 238 and maps the lowest value to y 56 and the highest to y 4. Values [10,20,30] give x
// 2, 120, 238 and y 56, 30, 4. A single point sits at x 122, and a flat series uses a span of 1.
// Metrics without points get no chart.
const char kConsolePage[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>devcloud</title>
<style>
body { font: 14px sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.3em; margin: 0 0 .5em; }
.counts span { display: inline-block; margin-right: 1.5em; }
.counts b { font-size: 1.4em; }
#charts { display: flex; flex-wrap: wrap; gap: 12px; margin: 1em 0; }
figure.metric { margin: 0; padding: 6px; border: 1px solid #ccc; border-radius: 4px; width: 250px; }
figcaption { font-size: 12px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
svg.chart { width: 240px; height: 60px; background: #f7f7f7; }
svg.chart polyline { fill: none; stroke: #1565c0; stroke-width: 1.5; }
table { border-collapse: collapse; margin-bottom: 1em; }
td, th { border: 1px solid #ddd; padding: 2px 8px; text-align: left; font-size: 12px; }
#last-refusal { color: #b00020; }
</style>
</head>
<body>
<h1>devcloud <span id="region"></span></h1>
<div class="counts">
  <span>accepted posts <b id="accepted">0</b></span>
  <span>refused posts <b id="refused">0</b></span>
  <span>faulted <b id="faulted">0</b></span>
  <span>points <b id="points">0</b></span>
</div>
<p>last refusal: <span id="last-refusal">none</span></p>
<div id="charts"></div>
<h2>Sender</h2>
<table id="dimensions"></table>
<h2>Services</h2>
<table id="services"></table>
<script>
"use strict";
const initialState = /*STATE*/null;
function el(tag, attrs, text) {
  const ns = tag === "svg" || tag === "polyline" ? "http://www.w3.org/2000/svg" : "http://www.w3.org/1999/xhtml";
  const e = document.createElementNS(ns, tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}
function chart(metric) {
  const values = metric.points.map(p => p[1]);
  const lo = Math.min(...values), hi = Math.max(...values);
  const span = hi - lo || 1, n = values.length;
  const points = values.map((v, i) =>
    ((n === 1 ? 120 : i * 236 / (n - 1)) + 2).toFixed(1) + "," + (56 - (v - lo) * 52 / span).toFixed(1)).join(" ");
  const svg = el("svg", {"class": "chart", "viewBox": "0 0 240 60", "data-points": String(n)});
  svg.appendChild(el("polyline", {"points": points}));
  return svg;
}
function rows(table, entries) {
  table.replaceChildren();
  for (const cells of entries) {
    const tr = el("tr");
    for (const c of cells) tr.appendChild(el("td", {}, String(c)));
    table.appendChild(tr);
  }
}
function render(s) {
  document.getElementById("region").textContent = s.region;
  for (const k of ["accepted", "refused", "faulted", "points"]) document.getElementById(k).textContent = s[k];
  document.getElementById("last-refusal").textContent = s.lastRefusal || "none";
  const charts = document.getElementById("charts");
  charts.replaceChildren();
  for (const m of s.metrics) {
    if (m.points.length === 0) continue;
    const last = m.points[m.points.length - 1];
    const fig = el("figure", {"class": "metric", "data-metric": m.name});
    fig.appendChild(el("figcaption", {}, m.name + (m.unit ? " (" + m.unit + ")" : "") + ": " + last[1] + " at " + last[0]));
    fig.appendChild(chart(m));
    charts.appendChild(fig);
  }
  rows(document.getElementById("dimensions"), Object.entries(s.dimensions));
  rows(document.getElementById("services"), Object.entries(s.services).map(
    ([name, v]) => [name, v.url, v.requests + " requests", v.fault || "no fault"]));
}
async function refresh() {
  try {
    const r = await fetch("/api/state", {cache: "no-store"});
    if (r.ok) render(await r.json());
  } catch (e) {
    document.getElementById("last-refusal").textContent = "devcloud is not answering";
  }
}
if (initialState) render(initialState);
setInterval(refresh, 1000);
</script>
</body>
</html>
)html";

}  // namespace senlo::devcloud
