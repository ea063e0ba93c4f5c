// The subscribers of one bot or of all: a read-only list with a search.

import { useEffect, useRef, useState } from 'react';
import { listBotSubscribers } from '../../api';
import { UsersRound } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import type { BotSubscriber } from './bots';
import { BotHeader, BotPicker, EmptyLine, ErrorLine, Loading, useBotChoice, useDebounced, ListTable, SearchField } from './parts';

export function SubscribersPage() {
  const { locale } = useI18n();
  const { bots, botId, choose } = useBotChoice(true);
  const [search, setSearch] = useState('');
  const [subscribers, setSubscribers] = useState<BotSubscriber[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const query = useRef({ botId, search });
  query.current = { botId, search };
  const ready = bots !== null;

  const load = async () => {
    const asked = query.current;
    setError(null);
    try {
      const list = (await listBotSubscribers(asked.botId, asked.search)) as unknown as BotSubscriber[];
      if (query.current.botId === asked.botId && query.current.search === asked.search) setSubscribers(list);
    } catch (failure) {
      setError(failure);
      setSubscribers((list) => list ?? []);
    }
  };
  const searchLater = useDebounced(() => void load(), 300);
  useEffect(() => {
    if (ready) void load();
  }, [ready, botId]);

  return (
    <div className="bot-page">
      <BotHeader label="BOT SUBSCRIBERS" title="People who wrote to your bots" description="Everyone who has contacted a bot. Opted-out subscribers receive no broadcasts." icon={UsersRound} />
      {!ready ? (
        <Loading />
      ) : bots.length === 0 ? (
        <EmptyLine>Connect a bot first.</EmptyLine>
      ) : (
        <>
          <div className="bot-toolbar">
            <BotPicker bots={bots} botId={botId} allowAll onChange={choose} />
            <SearchField
              value={search}
              placeholder="Name or username"
              onChange={(text) => {
              setSearch(text);
              query.current = { botId, search: text };
              searchLater();
              }}
            />
          </div>
          <ErrorLine error={error} />
          <ListTable items={subscribers} empty="No subscribers." heads={['Name', 'Username', 'Language', 'Tags', 'Opted out', 'First seen', 'Last seen']}>
            {(subscribers ?? []).map((subscriber) => (
              <tr key={`${subscriber.botId}:${subscriber.telegramUserId}`} data-testid="bot-subscriber">
                <td>{[subscriber.firstName, subscriber.lastName].filter(Boolean).join(' ') || subscriber.telegramUserId}</td>
                <td>{subscriber.username ? `@${subscriber.username}` : '—'}</td>
                <td>{subscriber.languageCode ?? '—'}</td>
                <td>
                  {subscriber.tags.map((tag, index) => (
                    <span key={index} className="bot-tag">
                      {tag}
                    </span>
                  ))}
                </td>
                <td>{subscriber.optedOut ? 'Yes' : 'No'}</td>
                <td>{formatLocalDateTime(subscriber.firstSeenAt, locale)}</td>
                <td>{formatLocalDateTime(subscriber.lastActiveAt, locale)}</td>
              </tr>
            ))}
          </ListTable>
        </>
      )}
    </div>
  );
}
