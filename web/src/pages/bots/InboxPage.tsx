// The bot inbox: the conversations of one bot or of all, the open chat, and a composer whose inline
// keyboard is folded away until asked for. Events refresh the list, and the open chat when they
// name it, once a burst of them has settled.

import { useEffect, useRef, useState } from 'react';
import { listBotConversations, listBotMessages, sendBotText, setBotConversationState } from '../../api';
import { Icon } from '../../components/Icon';
import { Inbox, Send } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import { MESSAGE_LIMIT_BYTES, utf8Bytes, type BotConversation, type BotMessage, type KeyboardRows } from './bots';
import { KeyboardEditor } from './KeyboardEditor';
import { BotHeader, BotPicker, BotSwitch, EmptyLine, ErrorLine, Loading, useBotChoice, useBotEvents, useBusy, useDebounced, SearchField } from './parts';

export const EVENT_DEBOUNCE_MS = 300;
const SEARCH_DEBOUNCE_MS = 300;
const MESSAGE_LIMIT = 100;

const chatKey = (conversation: { botId: number; chatId: string }) => `${conversation.botId}:${conversation.chatId}`;

export function InboxPage() {
  const { locale } = useI18n();
  const { bots, botId, choose } = useBotChoice(true);
  const [search, setSearch] = useState('');
  const [conversations, setConversations] = useState<BotConversation[] | null>(null);
  const [open, setOpen] = useState<{ botId: number; chatId: string } | null>(null);
  const [messages, setMessages] = useState<BotMessage[]>([]);
  const [error, setError] = useState<unknown>(null);
  const ready = bots !== null;
  const openRef = useRef(open);
  openRef.current = open;
  const query = useRef({ botId, search });
  query.current = { botId, search };

  const loadList = async () => {
    const asked = query.current;
    try {
      const list = (await listBotConversations(asked.botId, asked.search)) as unknown as BotConversation[];
      if (query.current.botId === asked.botId && query.current.search === asked.search) setConversations(list);
    } catch (failure) {
      setError(failure);
      setConversations((list) => list ?? []);
    }
  };

  const loadChat = async (chat: { botId: number; chatId: string }) => {
    try {
      const list = (await listBotMessages(chat.botId, chat.chatId, MESSAGE_LIMIT)) as unknown as BotMessage[];
      if (openRef.current && chatKey(openRef.current) === chatKey(chat)) setMessages(list);
    } catch (failure) {
      setError(failure);
    }
  };

  const searchLater = useDebounced(() => void loadList(), SEARCH_DEBOUNCE_MS);
  useEffect(() => {
    if (ready) void loadList();
    // The list follows the chosen bot at once; typing goes through the debounce instead.
  }, [ready, botId]);

  const pendingChat = useRef(false);
  const refreshLater = useDebounced(() => {
    const chat = pendingChat.current ? openRef.current : null;
    pendingChat.current = false;
    // Reading the open chat clears its unread count, so the list is read after it: read beside it,
    // the list could still count a message the operator has on screen.
    void (async () => {
      if (chat) await loadChat(chat);
      await loadList();
    })();
  }, EVENT_DEBOUNCE_MS);

  useBotEvents((payload) => {
    const chat = openRef.current;
    if (chat && payload.botId === chat.botId && payload.chatId === chat.chatId) pendingChat.current = true;
    refreshLater();
  });

  const openChat = async (conversation: BotConversation) => {
    const chat = { botId: conversation.botId, chatId: conversation.chatId };
    setOpen(chat);
    openRef.current = chat;
    setMessages([]);
    await loadChat(chat);
    // Reading the chat cleared its unread count in the backend; the list shows it at once.
    setConversations((list) => (list ?? []).map((row) => (chatKey(row) === chatKey(chat) ? { ...row, unreadCount: 0 } : row)));
  };

  const current = conversations?.find((row) => open && chatKey(row) === chatKey(open)) ?? null;

  return (
    <div className="bot-page">
      <BotHeader label="BOT INBOX" title="Chats with your bots" description="Read what people write to your bots and answer them yourself." icon={Inbox} />
      {!ready ? (
        <Loading />
      ) : bots.length === 0 ? (
        <EmptyLine>Connect a bot first.</EmptyLine>
      ) : (
        <>
          <div className="bot-toolbar">
            <BotPicker bots={bots} botId={botId} allowAll onChange={(id) => {
              choose(id);
              setOpen(null);
            }} />
            <SearchField
              value={search}
              placeholder="Title, username or message"
              onChange={(text) => {
              setSearch(text);
              query.current = { botId, search: text };
              searchLater();
              }}
            />
          </div>
          <ErrorLine error={error} />
          <div className="bot-inbox">
            <ul className="panel bot-conversations" aria-label="Conversations">
              {conversations === null ? (
                <li className="muted">Loading…</li>
              ) : conversations.length === 0 ? (
                <li className="muted">No conversations.</li>
              ) : (
                conversations.map((conversation) => (
                  <li key={chatKey(conversation)}>
                    <button type="button" className={open && chatKey(open) === chatKey(conversation) ? 'bot-conversation active' : 'bot-conversation'} data-testid="bot-conversation" onClick={() => void openChat(conversation)}>
                      <span className="bot-conversation-top">
                        <strong className="bot-conversation-title">{conversation.title || conversation.chatId}</strong>
                        {conversation.unreadCount > 0 ? (
                          <span className="bot-badge" aria-label={`${conversation.unreadCount} unread`} data-testid="bot-unread">
                            {conversation.unreadCount}
                          </span>
                        ) : null}
                      </span>
                      <span className="muted bot-conversation-last">{conversation.lastMessage}</span>
                      <span className="bot-conversation-flags">
                        {conversation.aiPaused ? <span className="bot-flag">AI paused</span> : null}
                        {conversation.needsHuman ? <span className="bot-flag warning">Needs a person</span> : null}
                        <small className="muted">{formatLocalDateTime(conversation.lastMessageAt, locale)}</small>
                      </span>
                    </button>
                  </li>
                ))
              )}
            </ul>
            <section className="panel bot-chat" aria-label="Chat">
              {open && current ? (
                <OpenChat key={chatKey(open)} conversation={current} messages={messages} locale={locale} onChanged={(row) => setConversations((list) => (list ?? []).map((old) => (chatKey(old) === chatKey(row) ? row : old)))} onSent={(message) => setMessages((list) => [...list, message])} />
              ) : (
                <EmptyLine>Choose a conversation.</EmptyLine>
              )}
            </section>
          </div>
        </>
      )}
    </div>
  );
}

interface ChatProps {
  conversation: BotConversation;
  messages: BotMessage[];
  locale: string;
  onChanged: (conversation: BotConversation) => void;
  onSent: (message: BotMessage) => void;
}

function OpenChat({ conversation, messages, locale, onChanged, onSent }: ChatProps) {
  const [text, setText] = useState('');
  const [rows, setRows] = useState<KeyboardRows>([]);
  const [showKeyboard, setShowKeyboard] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const { run, busy } = useBusy();
  const bytes = utf8Bytes(text);

  const send = () =>
    run('send', async () => {
      setError(null);
      try {
        const message = (await sendBotText(conversation.botId, conversation.chatId, text, rows)) as unknown as BotMessage;
        onSent(message);
        setText('');
        setRows([]);
      } catch (failure) {
        setError(failure);
      }
    });

  const setState = (aiPaused: boolean, needsHuman: boolean) =>
    run('state', async () => {
      setError(null);
      try {
        await setBotConversationState(conversation.botId, conversation.chatId, aiPaused, needsHuman);
        onChanged({ ...conversation, aiPaused, needsHuman });
      } catch (failure) {
        setError(failure);
      }
    });

  return (
    <>
      <header className="bot-chat-header">
        <div>
          <h3>{conversation.title || conversation.chatId}</h3>
          <span className="muted">{conversation.username ? `@${conversation.username}` : conversation.chatType}</span>
        </div>
        <div className="bot-chat-switches">
          <BotSwitch label="Pause AI" visibleLabel checked={conversation.aiPaused} disabled={busy('state')} onChange={() => void setState(!conversation.aiPaused, conversation.needsHuman)} />
          <BotSwitch label="Hand to a person" visibleLabel checked={conversation.needsHuman} disabled={busy('state')} onChange={() => void setState(conversation.aiPaused, !conversation.needsHuman)} />
        </div>
      </header>
      <ol className="bot-messages" aria-label="Messages">
        {messages.map((message) => (
          <li key={message.messageId} className={message.isOutgoing ? 'bot-message outgoing' : 'bot-message'} data-testid="bot-message">
            <span className="bot-message-meta muted">
              {message.isOutgoing ? `${message.senderName} · ${message.sentBy}` : message.senderName}
              {' · '}
              {formatLocalDateTime(message.createdAt, locale)}
            </span>
            <span className="bot-message-text">{message.contentType === 'text' ? message.text : `[${message.contentType}] ${message.text}`}</span>
          </li>
        ))}
      </ol>
      <form
        className="bot-composer"
        onSubmit={(event) => {
          event.preventDefault();
          void send();
        }}
      >
        <label className="bot-field">
          <span>Reply</span>
          <textarea aria-label="Reply" rows={3} value={text} onChange={(event) => setText(event.target.value)} />
          <small className={bytes > MESSAGE_LIMIT_BYTES ? 'bot-over' : 'muted'}>
            {bytes} / {MESSAGE_LIMIT_BYTES} bytes
          </small>
        </label>
        <button type="button" className="button small" aria-expanded={showKeyboard} onClick={() => setShowKeyboard((value) => !value)}>
          {showKeyboard ? 'Hide buttons' : `Buttons (${rows.flat().length})`}
        </button>
        {showKeyboard ? <KeyboardEditor botId={conversation.botId} rows={rows} onChange={setRows} message={text} /> : null}
        <ErrorLine error={error} />
        <div className="bot-form-actions">
          <button type="submit" className="button primary" disabled={busy('send') || text.trim() === ''}>
            <Icon node={Send} size={15} />
            {busy('send') ? 'Sending…' : 'Send'}
          </button>
        </div>
      </form>
    </>
  );
}
