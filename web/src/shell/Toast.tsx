import { CircleAlert, CircleCheck, X } from '../icons';
import { Icon } from '../components/Icon';
import { useI18n } from '../i18n/i18n';

export type ToastKind = 'success' | 'error' | 'info';

// A toast keeps its catalog key, not a text: it is translated when drawn, so that a language switch
// while it is open shows it in the new language.
export interface ToastState {
  id: number;
  kind: ToastKind;
  key: string;
}

export function Toast({ toast, onClose }: { toast: ToastState | null; onClose: () => void }) {
  const { t } = useI18n();
  if (!toast) return null;
  const node = toast.kind === 'error' ? CircleAlert : CircleCheck;
  return (
    <div className={`toast toast-${toast.kind}`} role={toast.kind === 'error' ? 'alert' : 'status'} data-testid="toast">
      <Icon node={node} size={18} />
      <span className="toast-message">{t(toast.key)}</span>
      <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
        <Icon node={X} size={16} />
      </button>
    </div>
  );
}
