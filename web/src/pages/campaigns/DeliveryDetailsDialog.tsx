// The delivery details of one campaign: its counters, every recipient (windowed, so a list of any size
// opens at once) and the newest log lines. It loads once and does not refresh itself while open.

import { useEffect, useState } from 'react';
import { getCampaignDetails } from '../../api';
import { VirtualTable, type VirtualColumn } from '../../components/VirtualTable';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import { DialogHeader, Modal } from '../contacts/DirectoryParts';
import { StatusBadge } from './StatusBadge';
import type { CampaignRow } from './campaigns';

interface Recipient {
  id: number;
  recipientIdentifier: string;
  displayName: string;
  status: string;
  statusUpdatedAt: string;
  errorMessage: string | null;
}

interface LogLine {
  id: number;
  level: string;
  event: string;
  message: string;
  createdAt: string;
}

interface Details {
  campaign: CampaignRow & { pendingCount?: number };
  recipients: Recipient[];
  logs: LogLine[];
}

export function DeliveryDetailsDialog({ campaignId, onClose }: { campaignId: number; onClose: () => void }) {
  const { t, locale } = useI18n();
  const [details, setDetails] = useState<Details | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let alive = true;
    getCampaignDetails(campaignId).then(
      (answer) => {
        if (alive) setDetails(answer as unknown as Details);
      },
      () => {
        if (alive) setFailed(true);
      },
    );
    return () => {
      alive = false;
    };
  }, [campaignId]);

  const columns: VirtualColumn<Recipient>[] = [
    {
      header: t('campaign.colRecipient'),
      cell: (r) => (
        <span className="campaign-recipient">
          <strong>{r.displayName}</strong>
          <small className="muted">{r.recipientIdentifier}</small>
        </span>
      ),
    },
    { header: t('campaign.status'), cell: (r) => <StatusBadge status={r.status} /> },
    { header: t('campaign.updated'), cell: (r) => formatLocalDateTime(r.statusUpdatedAt, locale) || '—' },
    { header: t('campaign.errorDetail'), cell: (r) => r.errorMessage || '—' },
  ];

  const campaign = details?.campaign;
  return (
    <Modal className="campaign-details" labelledBy="campaign-details-title" closeOnBackdrop onClose={onClose} testId="campaign-details">
      <DialogHeader id="campaign-details-title" eyebrow={t('campaign.deliveryLog')} title={campaign?.name ?? (failed ? '' : t('common.loading'))} onClose={onClose} />
      {failed ? <p role="alert">{t('campaign.loadFailed')}</p> : null}
      {campaign && details ? (
        <div className="campaign-details-body">
          <dl className="campaign-counters">
            <div>
              <dt>{t('campaign.sent')}</dt>
              <dd>{campaign.sentCount}</dd>
            </div>
            <div>
              <dt>{t('campaign.failed')}</dt>
              <dd>{campaign.failedCount}</dd>
            </div>
            <div>
              <dt>{t('campaign.skipped')}</dt>
              <dd>{campaign.skippedCount}</dd>
            </div>
            <div>
              <dt>{t('campaign.pending')}</dt>
              <dd>{campaign.pendingCount ?? 0}</dd>
            </div>
          </dl>
          <h3>{t('campaign.recipientStatus')}</h3>
          <VirtualTable rows={details.recipients} columns={columns} rowKey={(r) => r.id} testId="campaign-recipients" empty={t('campaign.noRecipients')} />
          <h3>{t('campaign.eventLog')}</h3>
          <ul className="campaign-log">
            {details.logs.length === 0 ? <li className="muted">{t('campaign.noEvents')}</li> : null}
            {details.logs.map((line) => (
              <li key={line.id}>
                <span className={`log-dot log-dot--${line.level}`} />
                <span>{line.message}</span>
                <small className="muted">{`${formatLocalDateTime(line.createdAt, locale)} · ${line.event}`}</small>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </Modal>
  );
}
