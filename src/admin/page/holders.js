// The table of the holders: all of them sorted and filtered, and a page of them shown.

import {count, duration, find, make, number, show} from './text.js';

const rowsShown = 30;
// A holder refreshes its lease while a fifth of it is left, 24 seconds: one that has less is late.
const late = 20e3;

// What each column shows, and by what it is sorted; null comes last.
const columns = [
    {name: 'Label', key: (lease) => lease.sortLabel, text: (lease) => lease.label || 'without a label'},
    // Not beside the label in one column: a client says that itself.
    {name: 'Certificate', key: (lease) => lease.sortName, text: (lease) => lease.name || '–'},
    {name: 'Address', key: (lease) => lease.sortAddress, text: (lease) => lease.address || 'unknown'},
    {name: 'Lease', key: (lease) => lease.id, text: (lease) => lease.id},
    {name: 'Held for', key: (lease) => lease.takenAt === null ? null : -lease.takenAt,
        text: (lease, now) => duration(lease.takenAt === null ? null : now - lease.takenAt)},
    {name: 'Last sign', key: (lease) => lease.seenAt === null ? null : -lease.seenAt, text: lastSign},
    {name: 'Time left', key: (lease) => lease.endsAt,
        text: (lease, now) => `${isLate(lease, now) ? '⚠ ' : ''}${duration(lease.endsAt - now)}`},
];

const body = find('#holders tbody');
let leases = [];
let chosen = [];
let column = columns[4];
let descending = true;
let first = 0;
let now = 0;
let announce = () => {};

const isLate = (lease, at) => lease.endsAt - at < late;

const order = (text) => text === '' ? null : text;

function lastSign(lease, at) {
    const ago = lease.seenAt === null ? '–' : `${duration(at - lease.seenAt)} ago`;
    return lease.seenFrom && lease.seenFrom !== lease.address ? `${ago}, ${lease.seenFrom}` : ago;
}

/** So that 10.0.0.9 comes before 10.0.0.10. */
function sortableAddress(address) {
    return order(address.replace(/\d+/g, (digits) => digits.padStart(5, '0')));
}

function sort(some) {
    const keyed = some.map((lease) => ({key: column.key(lease), lease}));
    keyed.sort(({key: x, lease: a}, {key: y, lease: b}) => {
        if (x === y)
            return a.id - b.id;
        if (x === null || y === null)
            return x === null ? 1 : -1;
        return (x < y) === descending ? 1 : -1;
    });
    return keyed.map(({lease}) => lease);
}

function choose() {
    const wanted = find('#filter').value.trim().toLowerCase();
    const onlyLate = find('#lapsing').checked;
    chosen = sort(leases.filter((lease) =>
        lease.searched.includes(wanted) && (!onlyLate || isLate(lease, now))));
    first = Math.min(first, Math.max(0, chosen.length - 1));
    first -= first % rowsShown;
}

function describe() {
    if (chosen.length === 0)
        return leases.length === 0 ? 'No token is taken.' : `None of ${count(leases.length, 'holder')}.`;
    const last = Math.min(first + rowsShown, chosen.length);
    const all = leases.length === chosen.length ? '' : ` (all: ${number(leases.length)})`;
    return `${number(first + 1)} to ${number(last)} of ${count(chosen.length, 'holder')}${all}`;
}

function makeRow() {
    const row = document.createElement('tr');
    row.setAttribute('role', 'row');
    columns.forEach((each, index) => {
        const cell = row.appendChild(make(index === 0 ? 'th' : 'td'));
        cell.setAttribute('role', index === 0 ? 'rowheader' : 'cell');
        if (index === 0)
            cell.scope = 'row';
    });
    return row;
}

function fill(row, lease) {
    columns.forEach((each, index) => show(row.cells[index], each.text(lease, now)));
    row.classList.toggle('late', isLate(lease, now));
    row.classList.toggle('nameless', lease.label === '');
}

function draw() {
    const page = chosen.slice(first, first + rowsShown);
    while (body.rows.length > page.length)
        body.deleteRow(-1);
    while (body.rows.length < page.length)
        body.append(makeRow());
    page.forEach((lease, index) => fill(body.rows[index], lease));
    show(find('#shown'), describe());
    find('#previous').disabled = first === 0;
    find('#next').disabled = first + rowsShown >= chosen.length;
    find('#holders nav div').hidden = chosen.length <= rowsShown;
}

/** Shows these leases, as they are now. */
export function showHolders(all) {
    for (const lease of all) {
        lease.sortLabel = order(lease.label.toLowerCase());
        lease.sortName = order(lease.name.toLowerCase());
        lease.sortAddress = sortableAddress(lease.address);
        lease.searched = `${lease.label} ${lease.name} ${lease.address} ${lease.seenFrom} ${lease.id}`.toLowerCase();
    }
    leases = all;
    find('#holders table').classList.toggle('certified', all.some((lease) => lease.name !== ''));
    choose();
    draw();
}

/** It is that time by the server's clock. */
export function showTime(at) {
    now = at;
    if (find('#lapsing').checked)
        choose();
    draw();
}

/** How many leases are about to lapse, and when the oldest that is known was taken, else null. */
export function sumUpHolders() {
    const times = leases.map((lease) => lease.takenAt).filter((at) => at !== null);
    return {
        late: leases.filter((lease) => isLate(lease, now)).length,
        oldest: times.length === 0 ? null : times.reduce((a, b) => Math.min(a, b)),
    };
}

function showOrder() {
    columns.forEach((each) => {
        if (each === column)
            each.header.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
        else
            each.header.removeAttribute('aria-sort');
    });
}

function sortBy(chosenColumn) {
    descending = chosenColumn === column && !descending;
    column = chosenColumn;
    first = 0;
    showOrder();
    choose();
    draw();
}

function filter() {
    first = 0;
    choose();
    draw();
    announce(describe());
}

function turn(pages) {
    first += pages * rowsShown;
    draw();
    announce(describe());
}

/** Makes the table's head and its controls; what they do is told by announcing. */
export function setUpHolders(announcing) {
    announce = announcing;
    for (const each of columns) {
        each.header = find('#holders thead tr').appendChild(make('th'));
        each.header.scope = 'col';
        each.header.setAttribute('role', 'columnheader');
        const button = each.header.appendChild(make('button', each.name));
        button.type = 'button';
        button.addEventListener('click', () => sortBy(each));
    }
    showOrder();
    find('#filter').addEventListener('input', filter);
    find('#lapsing').addEventListener('change', filter);
    find('#previous').addEventListener('click', () => turn(-1));
    find('#next').addEventListener('click', () => turn(1));
}
