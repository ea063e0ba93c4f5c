// The subscribers of one bot or of all: a read-only list with a search.

import { useEffect, useRef, useState } from 'react';
import { listBotSubscribers } from '../../api';
import { Icon } from '../../components/Icon';
import { Search, UsersRound } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import type { BotSubscriber } from './bots';
import { BotHeader, BotPicker, EmptyLine, ErrorLine, Loading, useBotChoice, useDebounced } from './parts';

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
            <label className="bot-field bot-search">
              <span>Search</span>
              <span className="bot-search-box">
                <Icon node={Search} size={14} />
                <input
                  value={search}
                  placeholder="Name or username"
                  onChange={(event) => {
                    setSearch(event.target.value);
                    query.current = { botId, search: event.target.value };
                    searchLater();
                  }}
                />
              </span>
            </label>
          </div>
          <ErrorLine error={error} />
          {subscribers === null ? (
            <Loading />
          ) : subscribers.length === 0 ? (
            <EmptyLine>No subscribers.</EmptyLine>
          ) : (
            <div className="panel bot-table-wrap">
              <table className="bot-table">
                <thead>
                  <tr>
                    <th>Name</th>
                    <th>Username</th>
                    <th>Language</th>
                    <th>Tags</th>
                    <th>Opted out</th>
                    <th>First seen</th>
                    <th>Last seen</th>
                  </tr>
                </thead>
                <tbody>
                  {subscribers.map((subscriber) => (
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
                </tbody>
              </table>
            </div>
          )}
        </>
      )}
    </div>
  );
}
