// Asks the server again and again, and shows what it says.

import {NoAnswer, readEvents, readHistory, readLeases, readPool} from './api.js';
import {showHistory} from './chart.js';
import {setUpHolders, showHolders, showTime, sumUpHolders} from './holders.js';
import {count, duration, find, make, number, show, time} from './text.js';

const pause = 1000;         // milliseconds between two looks at the pool
const hiddenPause = 30000;  // the same while nobody sees the page
const eventsShown = 10;

let pool = null;            // the last answer
let answeredAt = 0;         // when it came, by performance.now()
let isGone = false;
let fullness = '';
let moreEvents = 0;
let events = [];
let past = null;            // the history as it was read last

function announce(text) {
    show(find('#announcement'), text);
}

/** Something that is read now and then: not more often than each so many milliseconds, and for a tenth
 * of the time at most, so that reading 65,535 leases leaves the server to its clients. */
class Reading {
    constructor(interval, read) {
        this.interval = interval;
        this.read = read;
        this.due = 0;
    }

    async readIfDue() {
        const begin = performance.now();
        if (begin < this.due)
            return;
        await this.read();
        this.due = begin + Math.max(this.interval, 10 * (performance.now() - begin));
    }
}

const leases = new Reading(0, async () => showHolders(await readLeases(pool)));
const history = new Reading(3000, async () => {
    past = await readHistory();
    showPast();
});
let happenings = '';
const recent = new Reading(0, async () => {
    if (pool.happenings === happenings)
        return;
    events = await readEvents();
    happenings = pool.happenings;
    showEvents();
});

/** How full the pool is: "free", "nearly" or "full"; for a server that does not have it, "elsewhere". */
function judge() {
    if (pool.role !== 'active')
        return 'elsewhere';
    return pool.taken >= pool.size ? 'full' : pool.taken >= 0.9 * pool.size ? 'nearly' : 'free';
}

function describePool() {
    const free = number(pool.size - pool.taken);
    const active = pool.servers.find((server) => server.role === 'active');
    return {
        full: '■ Full: takes are refused',
        nearly: `◪ Nearly full: ${free} free`,
        free: `${free} free`,
        elsewhere: active ? `This server is on standby: ${active.address} has the pool.`
            : 'No active server is known.',
    }[fullness];
}

function showPool() {
    const was = fullness;
    fullness = judge();
    if (was && was !== fullness && (was === 'full' || fullness === 'full'))
        announce(describePool());
    const taken = fullness === 'elsewhere' ? '–' : number(pool.taken);
    show(find('#taken'), taken);
    show(find('#size'), number(pool.size));
    show(find('#free'), describePool());
    find('#pool').className = fullness;
    find('#holders').hidden = fullness === 'elsewhere';
    const bar = find('#bar');
    bar.firstElementChild.style.width = `${100 * Math.min(1, pool.taken / Math.max(1, pool.size))}%`;
    bar.setAttribute('aria-valuemax', pool.size);
    bar.setAttribute('aria-valuenow', pool.taken);
    bar.setAttribute('aria-valuetext', `${taken} of ${count(pool.size, 'token')} taken`);
    document.title = `${taken}/${number(pool.size)} – ${location.hostname} – Token server`;
}

function showFacts(facts) {
    const list = find('#facts');
    if (list.children.length !== facts.length)
        list.replaceChildren();
    facts.forEach(([name, value], index) => {
        const row = list.children[index] || list.appendChild(document.createElement('div'));
        if (row.children.length === 0)
            row.append(make('dt'), make('dd'));
        show(row.children[0], name);
        show(row.children[1], value);
    });
}

function showServers() {
    find('#servers').hidden = pool.servers.length === 0;
    find('#servers ul').replaceChildren(...pool.servers.map((server) => {
        const item = make('li', '', server.role);
        item.append(make('b', server.role), ' ', make('span', server.address),
            server.isThis ? ' (this one)' : '');
        return item;
    }));
}

function showPast() {
    if (past)
        showHistory(past, find('#range input:checked').value, pool);
}

function showEvents() {
    const shown = events.slice(0, eventsShown + moreEvents);
    find('#events ol').replaceChildren(...shown.map((event) => {
        const item = make('li', '', event.isBad ? 'bad' : '');
        const what = [event.id === null ? '' : `lease ${event.id}`, event.client, event.detail,
            event.held === null ? '' : `held ${duration(event.held)}`];
        const at = make('time', time(event.at));
        at.dateTime = new Date(event.at).toISOString();
        item.append(at, ' ', make('b', event.kind), ' ', make('span', what.filter(Boolean).join(', ')));
        return item;
    }));
    find('#more').hidden = shown.length === events.length;
}

/** The server's clock now; if it is gone, when it answered last. */
function serverTime() {
    return pool.now + (isGone ? 0 : performance.now() - answeredAt);
}

function describeState() {
    if (isGone)
        return `✕ The server does not answer. ${pool ? `The figures are of ${time(pool.now)}.` : ''}`;
    return pool.trouble ? `▲ ${time(pool.now)}: ${pool.trouble}` : `● Up to date, ${time(pool.now)}`;
}

function showState(gone) {
    if (gone !== isGone)
        announce(gone ? 'The server does not answer.' : 'The server answers again.');
    isGone = gone;
    document.body.classList.toggle('gone', gone);
    find('#state').className = gone || pool.trouble ? 'bad' : '';
    show(find('#state'), describeState());
}

async function look() {
    const asked = await readPool();
    pool = asked;
    answeredAt = performance.now();
    showState(false);
    showPool();
    showServers();
    show(find('#server'), location.host);
    await history.readIfDue();
    await recent.readIfDue();
    await leases.readIfDue();
    showTime(serverTime());
    const {late, oldest} = sumUpHolders();
    const ofHolders = [['About to lapse', number(late)],
        ['Longest held', duration(oldest === null ? null : serverTime() - oldest)]];
    const waiting = pool.waiting ? `${number(pool.waiting)}, the first for ${duration(pool.longestWait)}` : '–';
    const ofLine = pool.waiting === null ? [] : [['Waiting for a token', waiting]];
    showFacts([...fullness === 'elsewhere' ? [] : [...ofHolders, ...ofLine],
        ['Serving for', duration(pool.now - pool.since)], ['Version', pool.version]]);
}

let timer = 0;
let isLooking = false;

async function lookAgain() {
    clearTimeout(timer);
    if (isLooking)
        return;
    isLooking = true;
    try {
        await look();
    } catch (error) {
        showState(true);
        if (!(error instanceof NoAnswer))
            throw error;
    } finally {
        isLooking = false;
        timer = setTimeout(lookAgain, document.hidden ? hiddenPause : pause);
    }
}

setUpHolders(announce);
find('#range').addEventListener('change', showPast);
find('#more').addEventListener('click', () => {
    moreEvents += 50;
    showEvents();
});
document.addEventListener('visibilitychange', lookAgain);
lookAgain();
