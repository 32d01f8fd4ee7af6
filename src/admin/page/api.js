// What the server answers, as the page's other parts want it: the one place that knows its JSON.
// Times are in milliseconds since 1970; null is what is not known.

const patience = 5000;  // milliseconds that an answer may take
const pageSize = 5000;  // leases asked for at once

/** The server did not answer. */
export class NoAnswer extends Error {}

async function get(path) {
    try {
        const response = await fetch(path, {cache: 'no-store', signal: AbortSignal.timeout(patience)});
        if (response.ok)
            return await response.json();
        throw new Error(`${path}: ${response.status}`);
    } catch (error) {
        throw new NoAnswer(error.message);
    }
}

const toTime = (text) => text === null ? null : Date.parse(text);

/** How full the pool is, and what the servers do. */
export async function readPool() {
    const pool = await get('api/pool');
    return {
        now: toTime(pool.time),
        since: toTime(pool.started),
        version: pool.version,
        size: pool.tokens,
        taken: pool.taken,
        waiting: pool.waiting ?? null,
        longestWait: 1000 * (pool.longest_wait_seconds ?? 0),
        trouble: pool.trouble ?? '',
        role: pool.role ?? 'active',
        servers: (pool.servers ?? []).map((server) => ({
            address: server.address, role: server.role ?? 'unknown', isThis: server.this})),
        // Differs when anything has happened.
        happenings: [pool.started, pool.takes, pool.takes_refused, pool.refreshes_refused,
            pool.releases, pool.lapses, pool.role_changes, pool.http_refused].join(),
    };
}

/** All leases of the pool, in no order that counts. */
export async function readLeases(pool) {
    const leases = [];
    // The first page has no beginning: an id may be 0.
    for (let after; after !== null;) {
        const page = await get(`api/leases?limit=${pageSize}${after === undefined ? '' : `&after=${after}`}`);
        const now = toTime(page.time);
        for (const lease of page.leases) {
            const takenAt = toTime(lease.taken);
            leases.push({
                id: lease.id,
                label: lease.label ?? '',
                name: lease.name ?? '',
                address: lease.address ?? '',
                takenAt,
                // Not refreshed yet, or by a server before this one, which is not known then.
                seenAt: toTime(lease.refreshed) ?? (takenAt >= pool.since ? takenAt : null),
                seenFrom: lease.refreshed_from ?? '',
                endsAt: now + 1000 * lease.seconds_left,
            });
        }
        after = page.next;
    }
    return leases;
}

/** What happened in each interval of the last hour, day and month, the oldest first. */
export async function readHistory() {
    const history = await get('api/history');
    const place = (column) => history.columns.indexOf(column);
    const toRow = (row) => ({
        at: toTime(row[place('time')]), taken: row[place('most')], takes: row[place('takes')],
        refused: row[place('refusals')], lapses: row[place('lapses')]});
    const minutes = history.minutes.map(toRow);
    return {hour: minutes, day: minutes, month: history.hours.map(toRow)};
}

const words = {
    take: 'taken', take_refused: 'take refused', release: 'released', lapse: 'lapsed',
    refresh_refused: 'refresh refused', start: 'server started', role: 'role changed',
    http_refused: 'browser refused',
};

/** The last events, the newest first. */
export async function readEvents() {
    const {events} = await get('api/events');
    return events.reverse().map((event) => ({
        at: toTime(event.time),
        kind: words[event.event] ?? event.event,
        isBad: ['take_refused', 'lapse', 'refresh_refused', 'http_refused'].includes(event.event),
        id: event.id ?? null,
        // What a client says itself stands in quotes, so that it does not pass for anything else.
        client: [event.name && `certificate of ${event.name}`, event.address].filter(Boolean).join(', '),
        detail: event.label === undefined ? event.reason ?? event.role ?? '' : `“${event.label}”`,
        held: event.held_seconds === undefined ? null : 1000 * event.held_seconds}));
}
