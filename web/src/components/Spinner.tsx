import { LoaderCircle } from '../icons';
import { Icon } from './Icon';

export function Spinner({ label }: { label?: string }) {
  return (
    <div className="spinner" role="status" aria-live="polite">
      <Icon node={LoaderCircle} className="spin" size={22} />
      {label ? <span>{label}</span> : null}
    </div>
  );
}
