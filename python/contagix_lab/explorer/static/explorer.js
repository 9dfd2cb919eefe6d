// The explorer page: inputs, a live map and curves, and the compare panel.
// The server sends a frame only after the page asks for one ("next"), and the
// page asks only once it has drawn the last one, so frames never pile up.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const HEADER_BYTES = 32;
  const BACKGROUND = 0xffffffff;

  // Read by the browser tests and shown in the read-out.
  const stats = { frames: 0, drawn: [], lastDrawMs: 0, bytes: 0, serial: 0, step: 0, counts: [0, 0, 0] };
  window.contagixStats = stats;

  let ws = null;
  let states = [];
  let series = [];
  let parameters = [];
  let world = { serial: 0, params: {} };
  let pending = null;
  let scheduled = false;
  let curve = [];            // [step, healthy, infected, spreading] per drawn frame
  let comparison = null;

  function send(command) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(command));
  }

  function connect() {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    ws = new WebSocket(scheme + "//" + location.host + "/ws");
    ws.binaryType = "arraybuffer";
    ws.onopen = () => {
      $("connection").textContent = "connected";
      send({ type: "next" });  // the first request; every later one follows a drawn frame
    };
    ws.onclose = (ev) => {
      $("connection").textContent = "disconnected" + (ev.reason ? ": " + ev.reason : "");
    };
    ws.onmessage = (ev) => {
      if (typeof ev.data === "string") onMessage(JSON.parse(ev.data));
      else onFrame(ev.data);
    };
  }

  function onMessage(msg) {
    switch (msg.type) {
      case "hello": setUp(msg); break;
      case "world": onWorld(msg); break;
      case "state": onState(msg); break;
      case "invalid": showInvalid(msg.message); break;
      case "compare": comparison = msg; drawComparison(); break;
      case "error": showInvalid(msg.message); break;
      case "compare-error": $("compare-status").textContent = msg.message; break;
      case "refused": $("connection").textContent = msg.message; break;
    }
  }

  // ---- inputs -------------------------------------------------------------

  function setUp(msg) {
    states = msg.states.map((s) => Object.assign({}, s, { pixel: pixelOf(s.color) }));
    series = msg.series;
    parameters = msg.parameters;
    const form = $("params");
    form.textContent = "";
    const select = $("compare-parameter");
    select.textContent = "";
    for (const p of parameters) {
      const label = document.createElement("label");
      label.title = p.help;
      const name = document.createElement("span");
      name.className = "name";
      name.textContent = p.name + " ";
      const unit = document.createElement("span");
      unit.className = "unit";
      unit.textContent = "(" + p.unit + ")";
      const input = document.createElement("input");
      input.type = "text";
      input.name = p.name;
      input.id = "param-" + p.name;
      input.inputMode = p.kind === "int" ? "numeric" : "decimal";
      input.addEventListener("change", sendParams);
      label.append(name, unit, input);
      form.append(label);
      const option = document.createElement("option");
      option.value = option.textContent = p.name;
      if (p.name === "distance") option.selected = true;
      select.append(option);
    }
    $("speed").max = msg.limits.max_steps_per_frame;
    const legend = $("legend");
    legend.textContent = "";
    for (const s of states) {
      const item = document.createElement("li");
      const swatch = document.createElement("canvas");
      swatch.width = swatch.height = 14;
      stampInto(swatch, s, 4);
      item.append(swatch, document.createTextNode(s.label));
      legend.append(item);
    }
  }

  function sendParams() {
    const values = {};
    for (const p of parameters) values[p.name] = $("param-" + p.name).value;
    send({ type: "params", values: values });
  }

  function showInvalid(text) {
    const box = $("invalid");
    box.textContent = text;
    box.hidden = !text;
  }

  function onWorld(msg) {
    world = msg;
    for (const p of parameters) $("param-" + p.name).value = String(msg.params[p.name]);
    showInvalid("");
    curve = [];
    onState(msg);
  }

  function onState(msg) {
    showInvalid("");  // the command went through
    $("run").disabled = msg.running;
    $("pause").disabled = !msg.running;
    $("speed").value = msg.steps_per_frame;
  }

  // ---- frames -------------------------------------------------------------

  function onFrame(buffer) {
    pending = buffer;
    if (!scheduled) {
      scheduled = true;
      requestAnimationFrame(drawPending);
    }
  }

  function drawPending() {
    scheduled = false;
    const buffer = pending;
    pending = null;
    if (!buffer) return;
    const t0 = performance.now();
    const head = new DataView(buffer, 0, HEADER_BYTES);
    const serial = head.getUint32(0, true);
    const counts = [head.getUint32(4, true), head.getUint32(8, true), head.getUint32(12, true)];
    const step = head.getFloat64(16, true);
    const rate = head.getFloat32(24, true);
    const mapSize = head.getFloat32(28, true);
    if (serial === world.serial) {
      const xy = new Float32Array(buffer, HEADER_BYTES, 2 * (counts[0] + counts[1] + counts[2]));
      drawMap(xy, counts, mapSize);
      addToCurve(step, counts);
      drawCurves();
      $("step-count").textContent = String(step);
      $("steps-per-second").textContent = rate.toFixed(0);
      stats.serial = serial;
      stats.step = step;
      stats.counts = counts;
    }
    const now = performance.now();
    stats.frames += 1;
    stats.bytes += buffer.byteLength;
    stats.lastDrawMs = now - t0;
    stats.drawn.push(now);
    while (stats.drawn.length > 2 && now - stats.drawn[0] > 2000) stats.drawn.shift();
    const span = (stats.drawn[stats.drawn.length - 1] - stats.drawn[0]) / 1000;
    $("frames-per-second").textContent = span > 0 ? ((stats.drawn.length - 1) / span).toFixed(1) : "0";
    send({ type: "next" });
  }

  function pixelOf(hex) {
    const v = parseInt(hex.slice(1), 16);
    const r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
    return ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;  // RGBA bytes, little-endian word
  }

  // Pixel offsets of a marker of half-width r: a disc, a square, triangles, a diamond, a cross.
  const markerCache = new Map();
  function markerOffsets(shape, r) {
    const key = shape + r;
    if (markerCache.has(key)) return markerCache.get(key);
    const out = [];
    for (let dy = -r; dy <= r; dy++) {
      for (let dx = -r; dx <= r; dx++) {
        let on;
        if (shape === "disc") on = dx * dx + dy * dy <= r * r + 0.5 * r;
        else if (shape === "cross") on = Math.abs(Math.abs(dx) - Math.abs(dy)) <= (r >= 3 ? 1 : 0);
        else if (shape === "triangle") on = 2 * Math.abs(dx) <= dy + r;  // apex up (y grows downwards)
        else if (shape === "triangle-down") on = 2 * Math.abs(dx) <= r - dy;
        else if (shape === "diamond") on = Math.abs(dx) + Math.abs(dy) <= r;
        else on = true;
        if (on) out.push([dx, dy]);
      }
    }
    markerCache.set(key, out);
    return out;
  }

  function stampInto(canvas, state, r) {
    const ctx = canvas.getContext("2d");
    const img = ctx.createImageData(canvas.width, canvas.height);
    const px = new Uint32Array(img.data.buffer);
    const cx = canvas.width >> 1, cy = canvas.height >> 1;
    for (const [dx, dy] of markerOffsets(state.marker, r)) px[(cy + dy) * canvas.width + cx + dx] = state.pixel;
    ctx.putImageData(img, 0, 0);
  }

  let mapImage = null;
  function drawMap(xy, counts, mapSize) {
    const canvas = $("map");
    const ctx = canvas.getContext("2d");
    const w = canvas.width, h = canvas.height;
    if (!mapImage) mapImage = ctx.createImageData(w, h);
    const px = new Uint32Array(mapImage.data.buffer);
    px.fill(BACKGROUND);
    const total = counts[0] + counts[1] + counts[2];
    const r = total > 20000 ? 1 : total > 2000 ? 2 : 3;
    const sx = w / mapSize, sy = h / mapSize;
    let at = 0;
    for (let k = 0; k < 3; k++) {
      const state = states[k];
      const offsets = markerOffsets(state.marker, state.name === "spreading" ? r + 1 : r);
      const color = state.pixel;
      const end = at + 2 * counts[k];
      for (; at < end; at += 2) {
        const cx = Math.floor(xy[at] * sx);
        const cy = h - 1 - Math.floor(xy[at + 1] * sy);
        if (!(cx >= 0 && cx < w && cy >= 0 && cy < h)) continue;  // NaN included
        for (let m = 0; m < offsets.length; m++) {
          const x = cx + offsets[m][0], y = cy + offsets[m][1];
          if (x >= 0 && x < w && y >= 0 && y < h) px[y * w + x] = color;
        }
      }
    }
    ctx.putImageData(mapImage, 0, 0);
  }

  // ---- curves of the three counts --------------------------------------------

  function addToCurve(step, counts) {
    const last = curve[curve.length - 1];
    if (last && last[0] === step) return;
    curve.push([step, counts[0], counts[1], counts[2]]);
    if (curve.length > 4000) curve = curve.filter((_, i) => i % 2 === 0 || i === curve.length - 1);
  }

  function drawCurves() {
    const canvas = $("curves");
    const ctx = canvas.getContext("2d");
    const w = canvas.width, h = canvas.height, pad = 30;
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, w, h);
    if (curve.length === 0) return;
    const n = curve[0][1] + curve[0][2] + curve[0][3];
    const maxStep = Math.max(1, curve[curve.length - 1][0]);
    ctx.strokeStyle = "#999";
    ctx.strokeRect(pad, 5, w - pad - 5, h - pad - 5);
    ctx.fillStyle = "#444";
    ctx.font = "11px sans-serif";
    ctx.fillText(String(n), 2, 14);
    ctx.fillText("0", 2, h - pad);
    ctx.fillText("step " + maxStep, w - 90, h - 8);
    const X = (s) => pad + (w - pad - 5) * s / maxStep;
    const Y = (c) => h - pad - (h - pad - 5) * (n > 0 ? c / n : 0);
    for (let k = 0; k < 3; k++) {
      ctx.strokeStyle = states[k].color;
      ctx.lineWidth = 2;
      ctx.setLineDash(k === 0 ? [] : k === 1 ? [6, 3] : [2, 2]);
      ctx.beginPath();
      curve.forEach((p, i) => (i ? ctx.lineTo(X(p[0]), Y(p[k + 1])) : ctx.moveTo(X(p[0]), Y(p[k + 1]))));
      ctx.stroke();
    }
    ctx.setLineDash([]);
  }

  // ---- compare panel ------------------------------------------------------

  function drawComparison() {
    const c = comparison;
    $("compare-status").textContent = c.done + " of " + c.planned + " runs done";
    const canvas = $("compare-chart");
    const ctx = canvas.getContext("2d");
    const w = canvas.width, h = canvas.height, left = 40, bottom = 30;
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, w, h);
    const pts = c.points.filter((p) => p.mean !== null).sort((a, b) => a.value - b.value);
    if (pts.length === 0) return;
    const xs = pts.map((p) => p.value);
    const hi = Math.max(1, ...pts.map((p) => (p.ci_high !== null ? p.ci_high : p.mean)));
    const lo = Math.min(0, ...pts.map((p) => (p.ci_low !== null ? p.ci_low : p.mean)));
    const x0 = Math.min(...xs), x1 = Math.max(...xs);
    const X = (v) => left + (w - left - 10) * (x1 > x0 ? (v - x0) / (x1 - x0) : 0.5);
    const Y = (v) => h - bottom - (h - bottom - 10) * (v - lo) / (hi - lo);
    ctx.strokeStyle = "#999";
    ctx.strokeRect(left, 10, w - left - 10, h - bottom - 10);
    const color = states.length ? states[1].color : "#d55e00";
    const band = pts.filter((p) => p.ci_low !== null);
    if (band.length > 0) {
      ctx.globalAlpha = 0.25;
      ctx.fillStyle = color;
      ctx.beginPath();
      band.forEach((p, i) => (i ? ctx.lineTo(X(p.value), Y(p.ci_high)) : ctx.moveTo(X(p.value), Y(p.ci_high))));
      for (let i = band.length - 1; i >= 0; i--) ctx.lineTo(X(band[i].value), Y(band[i].ci_low));
      ctx.closePath();
      ctx.fill();
      ctx.globalAlpha = 1;
    }
    ctx.strokeStyle = color;
    ctx.lineWidth = 2;
    ctx.beginPath();
    pts.forEach((p, i) => (i ? ctx.lineTo(X(p.value), Y(p.mean)) : ctx.moveTo(X(p.value), Y(p.mean))));
    ctx.stroke();
    ctx.fillStyle = color;
    for (const p of pts) {
      ctx.beginPath();
      ctx.arc(X(p.value), Y(p.mean), 3, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.fillStyle = "#444";
    ctx.font = "11px sans-serif";
    ctx.fillText(hi.toFixed(0), 2, 18);
    ctx.fillText(lo.toFixed(0), 2, h - bottom);
    ctx.fillText(String(x0), left, h - 12);
    ctx.fillText(String(x1), w - 40, h - 12);
    ctx.fillText(c.parameter, w / 2 - 20, h - 12);
    drawComparisonCurves(c);
  }

  function drawComparisonCurves(c) {
    const canvas = $("compare-curves");
    const ctx = canvas.getContext("2d");
    const w = canvas.width, h = canvas.height, left = 40, bottom = 30;
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, w, h);
    const pts = c.points.filter((p) => p.curve).sort((a, b) => a.value - b.value);
    if (pts.length === 0) return;
    const steps = c.steps, last = steps[steps.length - 1];
    let top = 1;
    for (const p of pts) for (let i = 0; i < steps.length; i++) {
      top = Math.max(top, p.curve.high[i] !== null ? p.curve.high[i] : p.curve.mean[i]);
    }
    const X = (s) => left + (w - left - 10) * s / last;
    const Y = (v) => h - bottom - (h - bottom - 10) * v / top;
    ctx.strokeStyle = "#999";
    ctx.lineWidth = 1;
    ctx.strokeRect(left, 10, w - left - 10, h - bottom - 10);
    pts.forEach((p, k) => {
      const color = series[k % series.length];
      const curve = p.curve;
      if (curve.low.every((v) => v !== null)) {
        ctx.globalAlpha = 0.18;
        ctx.fillStyle = color;
        ctx.beginPath();
        steps.forEach((s, i) => (i ? ctx.lineTo(X(s), Y(curve.high[i])) : ctx.moveTo(X(s), Y(curve.high[i]))));
        for (let i = steps.length - 1; i >= 0; i--) ctx.lineTo(X(steps[i]), Y(curve.low[i]));
        ctx.closePath();
        ctx.fill();
        ctx.globalAlpha = 1;
      }
      ctx.strokeStyle = color;
      ctx.lineWidth = 2;
      ctx.setLineDash(k % 2 ? [6, 3] : []);
      ctx.beginPath();
      steps.forEach((s, i) => (i ? ctx.lineTo(X(s), Y(curve.mean[i])) : ctx.moveTo(X(s), Y(curve.mean[i]))));
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = color;
      ctx.font = "11px sans-serif";
      ctx.fillText(c.parameter + " " + p.value, left + 6, 24 + 13 * k);
    });
    ctx.fillStyle = "#444";
    ctx.fillText(top.toFixed(0), 2, 18);
    ctx.fillText("0", 2, h - bottom);
    ctx.fillText("step " + last, w - 70, h - 12);
  }

  // ---- buttons --------------------------------------------------------------

  function wire() {
    $("run").addEventListener("click", () => send({ type: "run" }));
    $("pause").addEventListener("click", () => send({ type: "pause" }));
    $("step").addEventListener("click", () => send({ type: "step" }));
    $("reset").addEventListener("click", () => send({ type: "reset" }));
    $("speed").addEventListener("change", () => send({ type: "speed", steps: Number($("speed").value) }));
    $("params").addEventListener("submit", (ev) => { ev.preventDefault(); sendParams(); });
    $("compare-form").addEventListener("submit", (ev) => {
      ev.preventDefault();
      send({
        type: "compare",
        parameter: $("compare-parameter").value,
        values: $("compare-values").value,
        replicates: Number($("compare-replicates").value),
      });
    });
    $("compare-stop").addEventListener("click", () => send({ type: "stop-compare" }));
  }

  wire();
  connect();
})();
