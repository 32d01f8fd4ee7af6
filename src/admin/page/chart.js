// The chart of taken tokens against the size of the pool, and what can be read from it.

import {count, find, number, show, time} from './text.js';

// The library's own legend sets inline styles, which the page's policy forbids.
Dygraph.PLUGINS = Dygraph.PLUGINS.filter((plugin) => plugin !== Dygraph.Plugins.Legend);

const spans = {hour: 3600e3, day: 24 * 3600e3, month: 30 * 24 * 3600e3};
const chart = find('#chart');
const reading = find('#reading');
let graph = null;
let rows = [];
let size = 0;
let selected = -1;

function colour(name) {
    return getComputedStyle(document.documentElement).getPropertyValue(`--${name}`).trim();
}

function drawRefusal(_graph, _series, canvas, x, y, paint) {
    canvas.fillStyle = paint;
    canvas.beginPath();
    canvas.moveTo(x - 5, y - 9);
    canvas.lineTo(x + 5, y - 9);
    canvas.lineTo(x, y - 1);
    canvas.fill();
}

const describe = (row) => `${time(row.at)}: ${number(row.taken)} of ${number(size)} taken` +
    (row.refused ? `, ${count(row.refused, 'take')} refused` : '') +
    (row.lapses ? `, ${count(row.lapses, 'lease')} lapsed` : '');

/** Says what the row is of, and marks it as the one chosen; none if there is no such row. */
function read(row) {
    selected = rows[row] ? row : -1;
    const text = rows[row] ? describe(rows[row]) : '';
    show(reading, text);
    chart.setAttribute('aria-valuenow', Math.max(row, 0));
    chart.setAttribute('aria-valuetext', text || 'no point chosen');
}

function style() {
    return {
        axisLineColor: colour('line'),
        gridLineColor: colour('line'),
        series: {
            taken: {color: colour('accent'), fillGraph: true, stepPlot: true, strokeWidth: 2},
            size: {color: colour('quiet'), strokePattern: [6, 4], strokeWidth: 1.5, stepPlot: true,
                connectSeparatedPoints: true},
            refused: {color: colour('bad'), strokeWidth: 0, drawPoints: true, pointSize: 9,
                drawPointCallback: drawRefusal, drawHighlightPointCallback: drawRefusal},
        },
    };
}

const options = {
    labels: ['time', 'taken', 'size', 'refused'],
    axes: {
        x: {drawGrid: false},
        y: {axisLabelWidth: 48, axisLabelFormatter: (y) => Number.isInteger(y) ? number(y) : ''},
    },
    axisLabelFontSize: 12,
    fillAlpha: 0.2,
    highlightCircleSize: 4,
    interactionModel: {},
    highlightCallback: (_event, _x, _points, point) => read(point - 1),
    unhighlightCallback: () => read(-1),
};

function summarize(period) {
    if (rows.length === 0)
        return 'Nothing is known of that time.';
    const sum = (what) => rows.reduce((total, row) => total + row[what], 0);
    const top = rows.reduce((most, row) => row.taken > most.taken ? row : most);
    return `In the last ${period}: at most ${number(top.taken)} of ${number(size)} taken, ` +
        `first at ${time(top.at)}; ${count(sum('takes'), 'token')} taken, ` +
        `${count(sum('refused'), 'take')} refused, ${count(sum('lapses'), 'lease')} lapsed.`;
}

/** Shows the history of the period ("hour", "day" or "month") until now, which is the pool's time. */
export function showHistory(history, period, pool) {
    const begin = pool.now - spans[period];
    size = pool.size;
    rows = history[period].filter((row) => row.at >= begin);
    show(find('#summary'), summarize(period));
    // The size at both ends only: its dashes begin anew with each point.
    const data = [[new Date(begin), null, size, null]];
    for (const row of rows)
        data.push([new Date(row.at), row.taken, null, row.refused ? size : null]);
    data.push([new Date(pool.now), pool.taken, size, null]);
    const update = {...style(), file: data, dateWindow: [begin, pool.now],
        valueRange: [0, Math.max(1, size) * 1.12]};
    chart.setAttribute('aria-valuemax', Math.max(rows.length - 1, 0));
    if (graph)
        graph.updateOptions(update);
    else
        graph = new Dygraph(chart, data, {...options, ...update});
    if (selected >= 0)
        graph.setSelection(selected + 1);
}

chart.setAttribute('aria-valuemin', 0);
read(-1);
chart.addEventListener('keydown', (event) => {
    const last = rows.length - 1;
    const from = selected < 0 ? last + 1 : selected;
    const row = {ArrowLeft: from - 1, ArrowRight: from + 1, Home: 0, End: last}[event.key];
    if (row === undefined || last < 0)
        return;
    event.preventDefault();
    read(Math.min(Math.max(row, 0), last));
    graph.setSelection(selected + 1);
});
chart.addEventListener('blur', () => {
    read(-1);
    graph?.clearSelection();
});
matchMedia('(prefers-color-scheme: dark)').addEventListener('change',
    () => graph?.updateOptions(style()));
