// The page writes times in the backend's form, "YYYY-MM-DDTHH:MM:SSZ" (UTC, whole seconds, fixed
// width), so that comparing the texts orders them like the times.
export function formatTimestamp(date: Date): string {
  return date.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

export function nowTimestamp(now: () => number = Date.now): string {
  return formatTimestamp(new Date(now()));
}

// A record's time as milliseconds since 1970, NaN unless the text is an RFC 3339 date-time (any
// offset, any fraction) of a day that exists: the browser's own reading also takes "12", "99" or
// "12345" for dates (2001, 1999, the year 12345), a time without offset in this machine's zone and
// 30 February for 2 March, which a record committed by hand can carry, and ages would then be
// shown for a time that is no time. A leap second (":60") reads as the last moment of its minute.
const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?(?:[Zz]|([+-])(\d{2}):(\d{2}))$/;

export function parseTimestamp(text: string | null | undefined): number {
  const m = typeof text === 'string' ? RFC3339.exec(text) : null;
  if (!m) return NaN;
  const [year, month, day, hours, minutes, seconds] = m.slice(1, 7).map(Number);
  const [fraction = '', sign, offsetHours = '0', offsetMinutes = '0'] = m.slice(7);
  const daysInMonth = new Date(Date.UTC(2000, month, 0)).getUTCDate() - (month === 2 && !isLeapYear(year) ? 1 : 0);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth || hours > 23 || minutes > 59 || seconds > 60) return NaN;
  if (Number(offsetHours) > 23 || Number(offsetMinutes) > 59) return NaN;
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hours, minutes, Math.min(seconds, 59), seconds === 60 ? 999 : Math.floor(Number(`0${fraction || '.0'}`) * 1000));
  const offset = (Number(offsetHours) * 60 + Number(offsetMinutes)) * 60_000;
  return date.getTime() - (sign === '-' ? -offset : offset);
}

function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}
