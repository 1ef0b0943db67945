// Runs in the page of a chart file written by plotly's write_html: measures
// the rendered SVG in page pixels and reports what a reader would trip over.
//
//   labels    every visible text element: its text, kind and box
//   problems  two labels overlapping; a label on a bar or marker other than
//             its own; a label crossed by a line of a trace; a label outside
//             the figure, or a bar's or marker's label outside its row's
//             plotting area
//   areas     each row's plotting area; `figure` the figure's box; `ink` the
//             box around everything drawn (texts and plotting areas)
//
// Boxes are [left, top, right, bottom].  A box is shrunk by EPS on each side
// before it is tested, so that boxes which only touch do not count.
async function measureChart() {
  const EPS = 0.5;
  const gd = document.querySelector('.js-plotly-plot');
  if (!gd || !gd._fullLayout) throw new Error('no plotly figure in the page');
  await document.fonts.ready;
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));

  const rect = (el) => {
    const r = el.getBoundingClientRect();
    return [r.left + window.scrollX, r.top + window.scrollY, r.right + window.scrollX, r.bottom + window.scrollY];
  };
  const shrink = (b) => [b[0] + EPS, b[1] + EPS, b[2] - EPS, b[3] - EPS];
  const meet = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
  const inside = (a, b) => a[0] >= b[0] - EPS && a[1] >= b[1] - EPS && a[2] <= b[2] + EPS && a[3] <= b[3] + EPS;
  const shown = (el) => {
    for (let e = el; e && e !== gd; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.display === 'none' || cs.visibility === 'hidden' || parseFloat(cs.opacity) === 0) return false;
    }
    return true;
  };
  const traceOf = (el) => {
    const g = el.closest('g.trace');
    const cd = g && g.__data__;
    return cd && cd[0] && cd[0].trace ? cd[0].trace.index : null;
  };
  const pointOf = (el) => {
    for (let e = el; e && e !== gd; e = e.parentElement) {
      const d = e.__data__;
      if (d && typeof d === 'object' && !Array.isArray(d) && Number.isInteger(d.i)) return d.i;
    }
    return null;
  };

  const layout = gd._fullLayout;
  const svgBox = rect(gd.querySelector('svg.main-svg'));
  const figure = [svgBox[0], svgBox[1], svgBox[0] + layout.width, svgBox[1] + layout.height];

  // plotting areas, by y axis (one per row)
  const areas = {};
  for (const name of Object.keys(layout)) {
    const ya = layout[name];
    if (!/^yaxis\d*$/.test(name) || !ya || ya._length === undefined) continue;
    const xa = layout[ya.anchor.replace('x', 'xaxis')] || layout.xaxis;
    areas[ya._id] = [figure[0] + xa._offset, figure[1] + ya._offset,
      figure[0] + xa._offset + xa._length, figure[1] + ya._offset + ya._length];
  }

  // labels
  const labels = [];
  const kindOf = (t) => {
    if (t.classList.contains('gtitle')) return 'title';
    if (t.classList.contains('annotation-text')) return 'annotation';
    if (t.classList.contains('bartext')) return 'bar label';
    if (t.closest('g.textpoint')) return 'marker label';
    if (t.closest('.xaxislayer-above')) return 'x tick';
    if (t.closest('.yaxislayer-above')) return 'y tick';
    return 'text';
  };
  for (const t of gd.querySelectorAll('svg.main-svg text')) {
    const text = t.textContent.trim();
    if (!text || !shown(t)) continue;
    const box = rect(t);
    if (box[2] - box[0] <= 0 || box[3] - box[1] <= 0) continue;
    const kind = kindOf(t);
    const data = kind === 'bar label' || kind === 'marker label';
    labels.push({ text, kind, box, trace: data ? traceOf(t) : null, point: data ? pointOf(t) : null });
  }

  // marks: bars and markers, with their trace and point
  const marks = [];
  for (const p of gd.querySelectorAll('g.trace.bars g.point path, g.trace.scatter g.points path.point')) {
    if (!shown(p)) continue;
    const box = rect(p);
    if (box[2] - box[0] <= 0 && box[3] - box[1] <= 0) continue;
    marks.push({ box, trace: traceOf(p), point: pointOf(p) });
  }

  // lines of the scatter traces as segments in page pixels, clipped to their row
  const segments = [];
  for (const path of gd.querySelectorAll('g.trace.scatter path.js-line')) {
    if (!shown(path)) continue;
    const ctm = path.getScreenCTM();
    const toPage = (x, y) => [ctm.a * x + ctm.c * y + ctm.e + window.scrollX, ctm.b * x + ctm.d * y + ctm.f + window.scrollY];
    const trace = traceOf(path);
    const full = gd._fullData[trace];
    const clip = areas[full.yaxis];
    let cur = null;
    let start = null;
    const d = path.getAttribute('d') || '';
    const tokens = d.match(/[MLHVZ]|-?[\d.]+(?:e[-+]?\d+)?/gi) || [];
    let cmd = null;
    for (let k = 0; k < tokens.length;) {
      if (/^[A-Za-z]$/.test(tokens[k])) { cmd = tokens[k++]; if (cmd === 'Z' || cmd === 'z') { if (cur && start) segments.push([trace, toPage(...cur), toPage(...start), clip]); cur = start; continue; } }
      if (cmd !== 'M' && cmd !== 'L' && cmd !== 'H' && cmd !== 'V') throw new Error('unexpected path command ' + cmd + ' in a line of trace ' + trace);
      let next;
      if (cmd === 'H') next = [parseFloat(tokens[k++]), cur[1]];
      else if (cmd === 'V') next = [cur[0], parseFloat(tokens[k++])];
      else { next = [parseFloat(tokens[k]), parseFloat(tokens[k + 1])]; k += 2; }
      if (cmd === 'M') { start = next; cmd = 'L'; } else segments.push([trace, toPage(...cur), toPage(...next), clip]);
      cur = next;
    }
  }

  // does the segment p-q, clipped to `clip`, pass through box b? (Liang-Barsky)
  const clipSegment = (p, q, c) => {
    let t0 = 0, t1 = 1;
    const dx = q[0] - p[0], dy = q[1] - p[1];
    const edges = [[-dx, p[0] - c[0]], [dx, c[2] - p[0]], [-dy, p[1] - c[1]], [dy, c[3] - p[1]]];
    for (const [pp, qq] of edges) {
      if (pp === 0) { if (qq < 0) return null; continue; }
      const r = qq / pp;
      if (pp < 0) { if (r > t1) return null; if (r > t0) t0 = r; } else { if (r < t0) return null; if (r < t1) t1 = r; }
    }
    return [[p[0] + t0 * dx, p[1] + t0 * dy], [p[0] + t1 * dx, p[1] + t1 * dy]];
  };
  const crosses = (p, q, clip, b) => {
    const inClip = clipSegment(p, q, [clip[0] - 1, clip[1] - 1, clip[2] + 1, clip[3] + 1]);
    if (!inClip) return false;
    const s = clipSegment(inClip[0], inClip[1], b);
    return s !== null && Math.hypot(s[1][0] - s[0][0], s[1][1] - s[0][1]) > 1e-6;
  };

  const name = (l) => `${l.kind} "${l.text}"`;
  const problems = [];
  const boxes = labels.map((l) => shrink(l.box));
  for (let i = 0; i < labels.length; i++) {
    for (let j = i + 1; j < labels.length; j++) {
      if (meet(boxes[i], boxes[j])) problems.push(`${name(labels[i])} overlaps ${name(labels[j])}`);
    }
    for (const m of marks) {
      if (labels[i].trace === m.trace && labels[i].point === m.point) continue;
      if (meet(boxes[i], m.box)) problems.push(`${name(labels[i])} sits on a mark of trace ${m.trace} (point ${m.point})`);
    }
    const crossing = new Set();
    for (const [trace, p, q, clip] of segments) {
      if (!crossing.has(trace) && crosses(p, q, clip, boxes[i])) crossing.add(trace);
    }
    for (const trace of crossing) problems.push(`${name(labels[i])} is crossed by the line of trace ${trace} (${gd._fullData[trace].name})`);
    if (!inside(labels[i].box, figure)) problems.push(`${name(labels[i])} lies outside the figure`);
    if (labels[i].trace !== null) {  // a bar's or marker's label: inside its own plotting area
      const full = gd._fullData[labels[i].trace];
      const ya = layout[full.yaxis.replace('y', 'yaxis')], xa = layout[full.xaxis.replace('x', 'xaxis')];
      const area = [figure[0] + xa._offset, figure[1] + ya._offset, figure[0] + xa._offset + xa._length, figure[1] + ya._offset + ya._length];
      if (!inside(labels[i].box, area)) problems.push(`${name(labels[i])} lies outside its plotting area`);
    }
  }

  const drawn = labels.map((l) => l.box).concat(Object.values(areas));
  const ink = [Math.min(...drawn.map((b) => b[0])), Math.min(...drawn.map((b) => b[1])),
    Math.max(...drawn.map((b) => b[2])), Math.max(...drawn.map((b) => b[3]))];
  return { figure, areas, ink, labels, problems, lines: segments.length, marks: marks.length };
}

// The hover label that a reader gets for each of the realised results named
// by their day ("YYYY-MM-DD"): the pointer moves along the row near that day
// until the label's date is the day.  Bars five days wide overlap their
// neighbours, and plotly shows one of the bars under the pointer, so the
// pointer may have to stand a day or two off the bar's centre.  Returns, per
// day, the label's lines, or null when no position showed it.
async function hoverRealised(days) {
  const gd = document.querySelector('.js-plotly-plot');
  const trace = gd._fullData.find((t) => t.name === '실현손익');
  const xa = gd._fullLayout[trace.xaxis.replace('x', 'xaxis')];
  const ya = gd._fullLayout[trace.yaxis.replace('y', 'yaxis')];
  const lines = () => Array.from(gd.querySelectorAll('.hoverlayer text')).map((t) => t.textContent);
  const DAY = 86400000;
  const found = [];
  for (const day of days) {
    const at = xa.d2c(day);
    let shown = null;
    for (let k = 0; k <= 12 && shown === null; k++) {
      const offset = (k % 2 ? -1 : 1) * Math.ceil(k / 2) * DAY / 2;  // 0, -0.5, +0.5, -1, ...
      Plotly.Fx.hover(gd, { xpx: xa.c2p(at + offset), ypx: ya.c2p(0) }, trace.xaxis + trace.yaxis);
      await new Promise((done) => setTimeout(done, 60));  // plotly takes one hover per 50 ms
      const now = lines();
      if (now[0] === day) shown = now;
    }
    found.push(shown);
  }
  Plotly.Fx.unhover(gd);
  return found;
}
