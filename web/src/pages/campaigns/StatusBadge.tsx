import { statusLabel } from './campaigns';

/** A campaign or recipient status, shown as stored in a badge styled after the value. */
export function StatusBadge({ status }: { status: string }) {
  return <span className={`campaign-status campaign-status--${status}`}>{statusLabel(status)}</span>;
}
