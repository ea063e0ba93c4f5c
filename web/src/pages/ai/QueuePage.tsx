// The approval queue: each AI draft waiting in approval or suggest mode, editable before it is sent.
// An approval sends the operator's edit, or null for a draft left untouched, so that the backend
// sends exactly the AI's text. Edits stay with their reply while the page is shown, across reloads.

import { useState } from 'react';
import { approveAiPending, ignoreAiPending, listAiPending } from '../../api';
import { Icon } from '../../components/Icon';
import { CircleCheck, Inbox, Send, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import { draftText, editDraft, editedReply, whenList, type AiPendingReply, type DraftEdits } from './ai';
import { AiHeader, ButtonIcon, Pill, usePageLoad } from './parts';

export function QueuePage() {
  const { locale } = useI18n();
  const [replies, setReplies] = useState<AiPendingReply[]>([]);
  const [edits, setEdits] = useState<DraftEdits>({});
  const [busy, setBusy] = useState<{ id: number; action: 'approve' | 'ignore' } | null>(null);
  const { reload: load, live } = usePageLoad(async (live) => {
    const [list] = await Promise.allSettled([listAiPending('pending')]);
    if (live()) whenList(list, setReplies);
  });

  const act = async (id: number, action: 'approve' | 'ignore') => {
    // One call per click: the buttons stay disabled until the call and the reload have ended.
    if (busy !== null) return;
    setBusy({ id, action });
    try {
      if (action === 'approve') await approveAiPending(id, editedReply(edits, id));
      else await ignoreAiPending(id);
    } catch {
      // The reply stays in the queue; the reload shows where it stands.
    }
    await load();
    if (live()) setBusy(null);
  };

  return (
    <div className="ai-page">
      <AiHeader
        label="APPROVAL QUEUE"
        title="Review before anything is sent"
        description="Edit, approve, or ignore every AI draft created in approval mode."
        icon={Inbox}
      />

      {replies.length === 0 ? (
        <section className="panel empty-state" data-testid="ai-queue-empty">
          <Icon node={CircleCheck} size={28} />
          <strong>Approval queue is clear</strong>
          <p className="muted">New suggested replies will appear here.</p>
        </section>
      ) : (
        <ul className="ai-queue">
          {replies.map((reply) => {
            const running = busy?.id === reply.id ? busy.action : null;
            return (
              <li key={reply.id} className="panel ai-queue-card" data-testid="ai-pending">
                <div className="ai-card-top">
                  <div className="ai-queue-title">
                    <h3>{reply.chatTitle || reply.chatId}</h3>
                    <span className="muted">{formatLocalDateTime(reply.createdAt, locale)}</span>
                  </div>
                  <Pill tone="warning">Waiting for approval</Pill>
                </div>
                <div className="ai-queue-body">
                  <div className="ai-queue-incoming">
                    <span className="eyebrow">Incoming</span>
                    <p>{reply.incomingMessage}</p>
                  </div>
                  <label className="ai-field">
                    <span className="eyebrow">AI draft</span>
                    <textarea
                      rows={4}
                      value={draftText(edits, reply)}
                      onChange={(event) => setEdits((current) => editDraft(current, reply.id, event.target.value))}
                    />
                  </label>
                </div>
                <div className="ai-card-actions end">
                  <button type="button" className="button" disabled={busy !== null} onClick={() => void act(reply.id, 'ignore')}>
                    <ButtonIcon busy={running === 'ignore'} icon={X} />
                    Ignore
                  </button>
                  <button type="button" className="button primary" disabled={busy !== null} onClick={() => void act(reply.id, 'approve')}>
                    <ButtonIcon busy={running === 'approve'} icon={Send} />
                    Approve and send
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
