// The AI history: the newest 200 rows of the local audit trail of AI work.

import { useEffect, useState } from 'react';
import { listAiHistory } from '../../api';
import { ScrollText } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import type { AiReplyHistory } from './ai';
import { AiHeader, Pill } from './parts';

const HISTORY_LIMIT = 200;

export function HistoryPage() {
  const { locale } = useI18n();
  const [rows, setRows] = useState<AiReplyHistory[]>([]);

  useEffect(() => {
    let live = true;
    listAiHistory(HISTORY_LIMIT).then(
      (list) => {
        if (live && Array.isArray(list)) setRows(list as unknown as AiReplyHistory[]);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="ai-page">
      <AiHeader
        label="AI HISTORY"
        title="A local audit trail of AI activity"
        description="Review generated drafts, sent replies, provider choices, and outcomes. Message content stays in your local database."
        icon={ScrollText}
      />

      <div className="panel ai-table-panel">
        <table className="ai-table">
          <thead>
            <tr>
              <th scope="col">Conversation</th>
              <th scope="col">Provider</th>
              <th scope="col">Mode</th>
              <th scope="col">Outcome</th>
              <th scope="col">Date</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.id} data-testid="ai-history-row">
                <td>
                  <span className="ai-stack ai-conversation">
                    <strong>{row.incomingMessage}</strong>
                    <span className="muted">{row.aiResponse}</span>
                  </span>
                </td>
                <td>
                  <span className="ai-stack">
                    <span>{row.provider}</span>
                    <span className="muted">{row.model}</span>
                  </span>
                </td>
                <td>{row.mode}</td>
                <td>
                  <Pill tone={row.sent ? 'positive' : 'neutral'}>{row.status}</Pill>
                </td>
                <td className="ai-nowrap">{formatLocalDateTime(row.createdAt, locale)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
