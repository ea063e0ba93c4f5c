// The backend writes times as SQLite's "YYYY-MM-DD HH:MM:SS" in UTC without a zone marker, which
// some engines' Date parser refuses or reads as local time; such texts are parsed here explicitly.

const SQLITE_TIME = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?$/;
const RFC3339_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(Z|[+-]\d{2}:\d{2})$/i;

function build(parts: string[], offsetMinutes: number): Date | null {
  const [year, month, day, hour, minute, second] = parts.slice(0, 6).map(Number);
  const millis = parts[6] ? Number(parts[6].padEnd(3, '0').slice(0, 3)) : 0;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return null;
  const time = Date.UTC(year, month - 1, day, hour, minute, second, millis) - offsetMinutes * 60_000;
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Reads a backend timestamp (SQLite UTC text or RFC 3339); null when it is neither. */
export function parseTimestamp(text: string | null | undefined): Date | null {
  if (!text) return null;
  const trimmed = text.trim();
  const sqlite = SQLITE_TIME.exec(trimmed);
  if (sqlite) return build(sqlite.slice(1), 0);
  const rfc = RFC3339_TIME.exec(trimmed);
  if (rfc) {
    const zone = rfc[8].toUpperCase();
    let offset = 0;
    if (zone !== 'Z') {
      const sign = zone.startsWith('-') ? -1 : 1;
      offset = sign * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6)));
    }
    return build(rfc.slice(1, 8), offset);
  }
  return null;
}

/** A backend timestamp as a local date and time, or the text unchanged when it cannot be read. */
export function formatLocalDateTime(text: string | null | undefined, locale?: string): string {
  const date = parseTimestamp(text);
  if (!date) return text ?? '';
  return date.toLocaleString(locale);
}
