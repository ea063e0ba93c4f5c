// The eight totals over all bots. Bot events change them, so a settled burst of events reads them again.

import { useState } from 'react';
import { getBotAnalytics } from '../../api';
import { ChartColumn } from '../../icons';
import { ANALYTICS_FIGURES, formatCount, type BotAnalytics } from './bots';
import { BotHeader, ErrorLine, Loading, useBotEvents, useDebounced, usePageLoad } from './parts';

export function AnalyticsPage() {
  const [totals, setTotals] = useState<BotAnalytics | null>(null);
  const [error, setError] = useState<unknown>(null);
  const { reload } = usePageLoad(async (live) => {
    try {
      const value = (await getBotAnalytics()) as unknown as BotAnalytics;
      if (live()) {
        setTotals(value);
        setError(null);
      }
    } catch (failure) {
      if (live()) setError(failure);
    }
  });
  const reloadLater = useDebounced(() => void reload(), 300);
  useBotEvents(() => reloadLater());

  return (
    <div className="bot-page">
      <BotHeader label="BOT ANALYTICS" title="Totals over all bots" description="Counts of what is stored now: bots, people, chats, messages and broadcast deliveries." icon={ChartColumn} />
      <ErrorLine error={error} />
      {totals === null ? (
        error ? null : <Loading />
      ) : (
        <dl className="bot-figures">
          {ANALYTICS_FIGURES.map(([key, label]) => (
            <div key={key} className="panel" data-testid="bot-figure">
              <dt className="muted">{label}</dt>
              <dd>{formatCount(Number(totals[key] ?? 0))}</dd>
            </div>
          ))}
        </dl>
      )}
    </div>
  );
}
