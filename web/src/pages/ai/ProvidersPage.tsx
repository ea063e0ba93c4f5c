// The providers page: one card per provider and the dialog that connects or manages it. The notice
// after a save names only the provider; nothing of the key ever leaves the dialog.

import { useState } from 'react';
import { listAiProviders } from '../../api';
import { Icon } from '../../components/Icon';
import { CircleCheck, Cpu, KeyRound, Settings } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import { whenList, type AiProvider } from './ai';
import { AiHeader, Pill, usePageLoad } from './parts';
import { ProviderDialog } from './ProviderDialog';

export function ProvidersPage() {
  const { locale } = useI18n();
  const [providers, setProviders] = useState<AiProvider[]>([]);
  const [open, setOpen] = useState<AiProvider | null>(null);
  const [notice, setNotice] = useState('');
  const { reload: load, live } = usePageLoad(async (live) => {
    const [list] = await Promise.allSettled([listAiProviders()]);
    if (live()) whenList(list, setProviders);
  });

  return (
    <div className="ai-page">
      <AiHeader
        label="AI PROVIDERS"
        title="Connect the model you trust"
        description="Keys are kept in your operating system credential store. Conversation content is sent only to the provider you select."
        icon={Cpu}
      />

      {notice ? (
        <div className="ai-notice positive" role="status" data-testid="ai-provider-notice">
          <Icon node={CircleCheck} size={18} />
          <span>{notice}</span>
        </div>
      ) : null}

      <ul className="ai-grid">
        {providers.map((provider) => {
          const connected = provider.status === 'connected';
          return (
            <li key={provider.provider} className="panel ai-card" data-testid="ai-provider">
              <div className="ai-card-top">
                <span className="ai-mark round" aria-hidden="true">
                  {[...provider.displayName][0] ?? ''}
                </span>
                <h3>{provider.displayName}</h3>
                <Pill tone={connected ? 'positive' : 'neutral'}>{connected ? 'Connected' : 'Not configured'}</Pill>
              </div>
              <dl className="ai-facts">
                <div>
                  <dt className="muted">Model</dt>
                  <dd>{provider.model || 'Not selected'}</dd>
                </div>
                <div>
                  <dt className="muted">Last tested</dt>
                  <dd>{provider.lastTestedAt ? formatLocalDateTime(provider.lastTestedAt, locale) : 'Never'}</dd>
                </div>
              </dl>
              <div className="ai-card-actions">
                <button
                  type="button"
                  className={connected ? 'button small' : 'button small primary'}
                  onClick={() => {
                    setNotice('');
                    setOpen(provider);
                  }}
                >
                  <Icon node={connected ? Settings : KeyRound} size={15} />
                  {connected ? 'Manage' : 'Connect'}
                </button>
              </div>
            </li>
          );
        })}
      </ul>

      {open ? (
        <ProviderDialog
          record={open}
          onClose={() => setOpen(null)}
          onSaved={(saved, stillOpen) => {
            if (!live()) return;
            if (stillOpen) {
              setOpen(null);
              setNotice(`${saved.displayName} connected successfully.`);
            }
            void load();
          }}
        />
      ) : null}
    </div>
  );
}
