// Text for people, and the only way by which text gets into the page: it never becomes markup.

const unknown = '–';

/** Shows the text in the element; leaves it alone, and what is selected in it, if it does already. */
export function show(element, text) {
    if (element.textContent !== String(text))
        element.textContent = text;
}

/** An element with the text, of the class if one is given. */
export function make(tag, text = '', className = '') {
    const element = document.createElement(tag);
    element.textContent = text;
    element.className = className;
    return element;
}

export const find = (selector) => document.querySelector(selector);

/** 65535 as "65,535". */
export const number = (value) => value === null ? unknown : value.toLocaleString('en');

/** "1 take", "2 takes". */
export const count = (value, one, many = `${one}s`) => `${number(value)} ${value === 1 ? one : many}`;

/** Milliseconds as "12 s", "3 min 20 s", "2 h 05 min", "3 d 4 h". */
export function duration(milliseconds) {
    if (milliseconds === null)
        return unknown;
    const seconds = Math.max(0, Math.round(milliseconds / 1000));
    const minutes = Math.floor(seconds / 60), hours = Math.floor(minutes / 60);
    if (seconds < 60)
        return `${seconds} s`;
    if (hours < 1)
        return `${minutes} min ${String(seconds % 60).padStart(2, '0')} s`;
    if (hours < 24)
        return `${hours} h ${String(minutes % 60).padStart(2, '0')} min`;
    return `${Math.floor(hours / 24)} d ${hours % 24} h`;
}

const withDate = new Intl.DateTimeFormat('en-GB',
    {day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit'});
const withSeconds = new Intl.DateTimeFormat('en-GB', {timeStyle: 'medium'});

/** A time in milliseconds as "14:03:22", or as "21 Nov, 14:03" if it is not of the last 12 hours. */
export function time(at) {
    if (at === null)
        return unknown;
    return (Date.now() - at < 12 * 3600e3 ? withSeconds : withDate).format(at);
}
