import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import {
  closeChatWorkspaceTab,
  listChatWorkspaceTabs,
  listTelegramAccounts,
  listWorkspaceChats,
  saveChatWorkspaceTab,
  setChatMuted,
  setChatPinned,
} from '../../api';
import { onTelegramChatUpdate } from '../../api/events';
import type { ChatOpenRequest, JsonObject, TelegramAccount } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Spinner } from '../../components/Spinner';
import { useI18n } from '../../i18n/i18n';
import { Check, Star, X } from '../../icons';
import { Conversation } from './Conversation';
import {
  chatForOpenRequest,
  chatKey,
  clockTime,
  initials,
  mediaAddress,
  modeOf,
  ReloadCoalescer,
  selectionAfterClose,
  sortChats,
  substituteChat,
  tabFor,
  TYPING_FLAG_MS,
  unreadBadge,
  type ChatListItem,
  type ChatMetadata,
  type ChatMode,
  type WorkspaceTab,
} from './chats';
import './chats.css';

export type { ChatMode } from './chats';

export interface ChatWorkspaceProps {
  mode: ChatMode;
  enterSends: boolean;
  openRequest: ChatOpenRequest | null;
}

const ROW_ESTIMATE = 72;

export default function ChatWorkspace({ mode: routeMode, enterSends, openRequest }: ChatWorkspaceProps) {
  const { t } = useI18n();
  const mode = modeOf(routeMode);
  const [accounts, setAccounts] = useState<TelegramAccount[]>([]);
  const [accountsLoaded, setAccountsLoaded] = useState(false);
  const [chats, setChats] = useState<ChatListItem[]>([]);
  const [tabs, setTabs] = useState<WorkspaceTab[]>([]);
  const [selectedKey, setSelectedKey] = useState('');
  const [search, setSearch] = useState('');
  const deferredSearch = useDeferredValue(search);
  const [accountFilter, setAccountFilter] = useState<number | null>(null);
  const [typeFilter, setTypeFilter] = useState('');
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [typing, setTyping] = useState<Record<string, boolean>>({});
  const lastRequestId = useRef('');
  // The draft and scroll position of each tab as this page last had them: from its composer, or from
  // reopening the chat. Saves answer with the whole strip in whatever order the store finishes them, so an
  // answer can carry an older draft than the one typed since; these records win over it.
  const ownRecords = useRef(new Map<string, WorkspaceTab>());
  const withOwnRecords = useCallback(
    (list: WorkspaceTab[]) =>
      list.map((tab) => {
        const own = ownRecords.current.get(chatKey(tab.accountId, tab.chatId));
        return own ? { ...tab, draft: own.draft, scrollPosition: own.scrollPosition } : tab;
      }),
    [],
  );
  const typingTimers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  // Entering the page, and every change of mode, reads the accounts and the tabs afresh.
  useEffect(() => {
    let live = true;
    setAccountsLoaded(false);
    Promise.all([listTelegramAccounts(), listChatWorkspaceTabs()])
      .then(([allAccounts, savedTabs]) => {
        if (!live) return;
        const ready = allAccounts.filter((a) => a.authorizationState === 'ready');
        const list = withOwnRecords(savedTabs as unknown as WorkspaceTab[]);
        setAccounts(ready);
        setTabs(list);
        const active = list.find((tab) => tab.isActive) ?? list[0];
        setSelectedKey(active ? chatKey(active.accountId, active.chatId) : '');
        setAccountFilter(mode === 'account' && ready.length > 0 ? ready[0].id : null);
        setAccountsLoaded(true);
      })
      .catch(() => {
        if (live) setError(t('chats.loadFailed'));
      });
    return () => {
      live = false;
    };
    // The translation function changes with the language only; the request must not repeat then.
  }, [mode]);

  const query = useMemo<JsonObject>(
    () => ({
      accountId: accountFilter,
      list: mode === 'archived' ? 'archived' : 'main',
      search: deferredSearch,
      unreadOnly: mode === 'unread',
      favouritesOnly: mode === 'favourites',
      chatType: typeFilter,
    }),
    [accountFilter, mode, deferredSearch, typeFilter],
  );
  const queryRef = useRef(query);
  queryRef.current = query;
  const tRef = useRef(t);
  tRef.current = t;

  const coalescer = useMemo(
    () =>
      new ReloadCoalescer<ChatListItem[]>(
        () => listWorkspaceChats(queryRef.current) as unknown as Promise<ChatListItem[]>,
        (list) => setChats(list),
        () => setError(tRef.current('chats.loadFailed')),
        () => setLoading(false),
      ),
    [],
  );
  useEffect(() => () => coalescer.stop(), [coalescer]);

  useEffect(() => {
    setLoading(true);
    coalescer.now();
  }, [query, coalescer]);

  // Keys that are no longer listed leave the selection.
  useEffect(() => {
    setSelected((current) => {
      if (current.size === 0) return current;
      const listed = new Set(chats.map((c) => chatKey(c.accountId, c.chatId)));
      const kept = new Set([...current].filter((key) => listed.has(key)));
      return kept.size === current.size ? current : kept;
    });
  }, [chats]);

  useEffect(() => {
    const timers = typingTimers.current;
    let unsubscribe: (() => void) | null = null;
    let ended = false;
    void onTelegramChatUpdate((payload) => {
      coalescer.live();
      if (payload.kind !== 'updateChatAction') return;
      const key = chatKey(Number(payload.accountId), String(payload.chatId));
      const update = (payload.update ?? {}) as JsonObject;
      const action = (update.action ?? {}) as JsonObject;
      const on = action['@type'] !== 'chatActionCancel';
      setTyping((current) => ({ ...current, [key]: on }));
      const previous = timers.get(key);
      if (previous) clearTimeout(previous);
      timers.set(
        key,
        setTimeout(() => {
          timers.delete(key);
          setTyping((current) => ({ ...current, [key]: false }));
        }, TYPING_FLAG_MS),
      );
    }).then((stop) => {
      if (ended) stop();
      else unsubscribe = stop;
    });
    return () => {
      ended = true;
      unsubscribe?.();
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
    };
  }, [coalescer]);

  const saveTab = useCallback((tab: WorkspaceTab) => {
    saveChatWorkspaceTab(tab as unknown as JsonObject)
      .then((list) => setTabs(withOwnRecords(list as unknown as WorkspaceTab[])))
      .catch(() => {});
  }, [withOwnRecords]);

  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  // Tabs whose close was sent and not refused.
  const closing = useRef(new Set<string>());

  const openChat = useCallback(
    (chat: ChatListItem) => {
      const tab = tabFor(chat, tabsRef.current);
      closing.current.delete(chatKey(chat.accountId, chat.chatId));
      // Reopening takes the chat's own draft, as the list reports it, in place of the one kept here.
      ownRecords.current.set(chatKey(chat.accountId, chat.chatId), tab);
      setSelectedKey(chatKey(chat.accountId, chat.chatId));
      saveTab(tab);
    },
    [saveTab],
  );

  useEffect(() => {
    if (!accountsLoaded) return;
    const chat = chatForOpenRequest(openRequest, lastRequestId.current, accounts, chats);
    if (!chat || !openRequest) return;
    lastRequestId.current = openRequest.requestId;
    openChat(chat);
    // Only a new request or newly loaded accounts act; a changed list alone must not reopen.
  }, [openRequest, accounts, accountsLoaded]);

  const selectTab = (tab: WorkspaceTab) => {
    const key = chatKey(tab.accountId, tab.chatId);
    setSelectedKey(key);
    const [current] = withOwnRecords([tab]);
    saveTab({ ...current, isActive: true });
  };

  const closeTab = (tab: WorkspaceTab) => {
    const closedKey = chatKey(tab.accountId, tab.chatId);
    // From the click on, the view's own saves (a scroll or draft timer) must not go out: one sent after the
    // close would write the tab back, and the strip would lose it only until the next list or start.
    closing.current.add(closedKey);
    closeChatWorkspaceTab(tab.accountId, tab.chatId)
      .then((rest) => {
        ownRecords.current.delete(closedKey);
        const list = withOwnRecords(rest as unknown as WorkspaceTab[]);
        setTabs(list);
        setSelectedKey((current) => {
          const next = selectionAfterClose(list, closedKey, current);
          if (next === undefined) return current;
          if (next === null) return '';
          saveTab({ ...next, isActive: true });
          return chatKey(next.accountId, next.chatId);
        });
      })
      .catch(() => {
        closing.current.delete(closedKey);
      });
  };

  const changePinOrMute = async (targets: ChatListItem[], what: 'pin' | 'mute', value: boolean, fromToolbar: boolean) => {
    if (targets.length === 0 || busy) return;
    setBusy(true);
    setError('');
    const results = await Promise.allSettled(
      targets.map((chat) =>
        what === 'pin'
          ? setChatPinned(chat.accountId, chat.chatId, chat.isArchived, value)
          : setChatMuted(chat.accountId, chat.chatId, value),
      ),
    );
    const done = new Set(
      targets.filter((_, i) => results[i].status === 'fulfilled').map((c) => chatKey(c.accountId, c.chatId)),
    );
    const failed = results.length - done.size;
    setChats((current) => {
      const changed = current.map((c) =>
        done.has(chatKey(c.accountId, c.chatId)) ? { ...c, ...(what === 'pin' ? { isPinned: value } : { isMuted: value }) } : c,
      );
      return what === 'pin' ? sortChats(changed) : changed;
    });
    if (failed > 0) setError(t(what === 'pin' ? 'chats.bulkPinFailed' : 'chats.bulkMuteFailed', { count: failed }));
    if (fromToolbar && failed === 0) {
      setSelected(new Set());
      setSelecting(false);
    }
    setBusy(false);
  };

  const selectedChats = chats.filter((c) => selected.has(chatKey(c.accountId, c.chatId)));

  const selectedTab = tabs.find((tab) => chatKey(tab.accountId, tab.chatId) === selectedKey) ?? null;
  const selectedChat = selectedTab
    ? (chats.find((c) => chatKey(c.accountId, c.chatId) === selectedKey) ?? substituteChat(selectedTab, accounts))
    : null;

  const selectedKeyRef = useRef(selectedKey);
  selectedKeyRef.current = selectedKey;
  const isSelected = (key: string) => () => selectedKeyRef.current === key;
  const isOpen = (key: string) => () =>
    !closing.current.has(key) && tabsRef.current.some((tab) => chatKey(tab.accountId, tab.chatId) === key);

  const onTabChange = useCallback((changed: WorkspaceTab) => {
    ownRecords.current.set(chatKey(changed.accountId, changed.chatId), changed);
    setTabs((current) => current.map((tab) => (tab.accountId === changed.accountId && tab.chatId === changed.chatId ? changed : tab)));
  }, []);
  const onMetadataSaved = useCallback((saved: ChatMetadata) => {
    setChats((current) =>
      current.map((c) => (c.accountId === saved.accountId && c.chatId === saved.chatId ? { ...c, metadata: saved } : c)),
    );
  }, []);

  const toggleSelected = useCallback((key: string) => {
    setSelected((current) => {
      const next = new Set(current);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  }, []);

  const onRowPin = useCallback(
    (chat: ChatListItem) => void changePinOrMuteRef.current([chat], 'pin', !chat.isPinned, false),
    [],
  );
  const changePinOrMuteRef = useRef(changePinOrMute);
  changePinOrMuteRef.current = changePinOrMute;
  const onRowClick = useCallback(
    (chat: ChatListItem) => {
      if (selectingRef.current) toggleSelected(chatKey(chat.accountId, chat.chatId));
      else openChat(chat);
    },
    [openChat, toggleSelected],
  );
  const selectingRef = useRef(selecting);
  selectingRef.current = selecting;

  return (
    <div className="chat-workspace">
      <section className="chat-inbox panel" aria-labelledby="chat-inbox-heading">
        <header className="chat-inbox-header">
          <div>
            <p className="eyebrow">{t('chats.workspaceLabel')}</p>
            <h1 id="chat-inbox-heading">{t(`chats.mode.${mode}`)}</h1>
          </div>
          <span className="chat-count" data-testid="chat-count">
            {chats.length}
          </span>
          <button
            type="button"
            className="button"
            onClick={() => {
              if (selecting) setSelected(new Set());
              setSelecting(!selecting);
            }}
          >
            {t(selecting ? 'chats.cancelSelection' : 'chats.selectChats')}
          </button>
        </header>
        <div className="chat-filters">
          <input
            type="search"
            aria-label={t('common.search')}
            placeholder={t('chats.searchPlaceholder')}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <select
            aria-label={t('chats.accountFilter')}
            value={accountFilter ?? ''}
            onChange={(e) => setAccountFilter(e.target.value === '' ? null : Number(e.target.value))}
          >
            <option value="">{t('chats.allAccounts')}</option>
            {accounts.map((a) => (
              <option key={a.id} value={a.id}>
                {a.localLabel}
              </option>
            ))}
          </select>
          <select aria-label={t('chats.typeFilter')} value={typeFilter} onChange={(e) => setTypeFilter(e.target.value)}>
            <option value="">{t('chats.allTypes')}</option>
            <option value="private">{t('chats.private')}</option>
            <option value="group">{t('chats.groups')}</option>
            <option value="channel">{t('chats.channels')}</option>
          </select>
        </div>
        {selecting ? (
          <div className="chat-selection-bar">
            <span>{t('chats.selectedCount', { count: selected.size })}</span>
            <button
              type="button"
              className="button"
              disabled={chats.length === 0 || selected.size === chats.length}
              onClick={() => setSelected(new Set(chats.map((c) => chatKey(c.accountId, c.chatId))))}
            >
              {t('chats.selectAll')}
            </button>
            <button type="button" className="button" disabled={selected.size === 0} onClick={() => setSelected(new Set())}>
              {t('chats.clearSelection')}
            </button>
            {(
              [
                ['chats.pinSelected', 'pin', true],
                ['chats.unpinSelected', 'pin', false],
                ['chats.muteSelected', 'mute', true],
                ['chats.unmuteSelected', 'mute', false],
              ] as const
            ).map(([key, what, value]) => (
              <button
                key={key}
                type="button"
                className="button"
                disabled={busy || selectedChats.length === 0}
                onClick={() => void changePinOrMute(selectedChats, what, value, true)}
              >
                {t(key)}
              </button>
            ))}
          </div>
        ) : null}
        {error ? (
          <div className="chat-alert" role="alert">
            <span>{error}</span>
            <button type="button" className="icon-button" aria-label={t('common.close')} onClick={() => setError('')}>
              <Icon node={X} size={14} />
            </button>
          </div>
        ) : null}
        <ChatList
          chats={chats}
          loading={loading}
          selecting={selecting}
          selected={selected}
          typing={typing}
          busy={busy}
          onClick={onRowClick}
          onPin={onRowPin}
          onToggle={toggleSelected}
        />
      </section>
      <section className="chat-main">
        <div className="chat-tabs" role="tablist">
          {tabs.map((tab) => {
            const key = chatKey(tab.accountId, tab.chatId);
            return (
              <div key={key} className={`chat-tab${key === selectedKey ? ' active' : ''}`} data-testid="chat-tab">
                <button type="button" role="tab" aria-selected={key === selectedKey} onClick={() => selectTab(tab)}>
                  <span>{tab.title}</span>
                  {tab.unreadCount > 0 ? <span className="chat-unread">{unreadBadge(tab.unreadCount)}</span> : null}
                </button>
                <button type="button" className="icon-button" aria-label={t('chats.closeTab')} onClick={() => closeTab(tab)}>
                  <Icon node={X} size={14} />
                </button>
              </div>
            );
          })}
        </div>
        {selectedTab && selectedChat ? (
          <Conversation
            key={selectedKey}
            chat={selectedChat}
            tab={selectedTab}
            enterSends={enterSends}
            typing={Boolean(typing[selectedKey])}
            onTabChange={onTabChange}
            onMetadataSaved={onMetadataSaved}
            isSelected={isSelected(selectedKey)}
            isOpen={isOpen(selectedKey)}
          />
        ) : (
          <div className="chat-empty-pane">
            <h2>{t('chats.selectTitle')}</h2>
            <p className="muted">{t('chats.selectDescription')}</p>
          </div>
        )}
      </section>
    </div>
  );
}

interface ChatListProps {
  chats: ChatListItem[];
  loading: boolean;
  selecting: boolean;
  selected: Set<string>;
  typing: Record<string, boolean>;
  busy: boolean;
  onClick: (chat: ChatListItem) => void;
  onPin: (chat: ChatListItem) => void;
  onToggle: (key: string) => void;
}

// Hundreds of chats: only the rows in view, and a few around them, are in the document.
function ChatList({ chats, loading, selecting, selected, typing, busy, onClick, onPin, onToggle }: ChatListProps) {
  const { t } = useI18n();
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: chats.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_ESTIMATE,
    overscan: 6,
    getItemKey: (index) => chatKey(chats[index].accountId, chats[index].chatId),
  });
  const rows = virtualizer.getVirtualItems();
  return (
    <div className="chat-list" ref={scroller} aria-label={t('chats.chatList')} role="list">
      {loading && chats.length === 0 ? (
        <Spinner label={t('common.loading')} />
      ) : chats.length === 0 ? (
        <div className="chat-list-empty">
          <strong>{t('chats.emptyTitle')}</strong>
          <p className="muted">{t('chats.emptyDescription')}</p>
        </div>
      ) : (
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {rows.map((row) => {
            const chat = chats[row.index];
            const key = chatKey(chat.accountId, chat.chatId);
            return (
              <div
                key={key}
                ref={virtualizer.measureElement}
                data-index={row.index}
                className="chat-row-slot"
                style={{ position: 'absolute', top: 0, left: 0, width: '100%', transform: `translateY(${row.start}px)` }}
              >
                <ChatRow
                  chat={chat}
                  selecting={selecting}
                  checked={selected.has(key)}
                  typing={Boolean(typing[key])}
                  busy={busy}
                  onClick={onClick}
                  onPin={onPin}
                  onToggle={onToggle}
                />
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

interface ChatRowProps {
  chat: ChatListItem;
  selecting: boolean;
  checked: boolean;
  typing: boolean;
  busy: boolean;
  onClick: (chat: ChatListItem) => void;
  onPin: (chat: ChatListItem) => void;
  onToggle: (key: string) => void;
}

const ChatRow = memo(function ChatRow({ chat, selecting, checked, typing, busy, onClick, onPin, onToggle }: ChatRowProps) {
  const { t } = useI18n();
  const key = chatKey(chat.accountId, chat.chatId);
  const preview = typing ? t('chats.typing') : chat.draft ? t('chats.draftPreview', { draft: chat.draft }) : chat.lastMessage;
  return (
    <div className={`chat-row${checked ? ' checked' : ''}`} role="listitem" data-testid="chat-row" data-key={key}>
      <button type="button" className="chat-row-main" onClick={() => onClick(chat)}>
        <span className="chat-avatar" aria-hidden="true">
          {chat.photoPath ? <img src={mediaAddress(chat.photoPath)} alt="" /> : initials(chat.title)}
        </span>
        <span className="chat-row-body">
          <span className="chat-row-top">
            <strong className="chat-title">{chat.title}</strong>
            <span className="chat-time">{clockTime(chat.lastMessageDate)}</span>
          </span>
          <span className="chat-account-badge">{chat.accountLabel}</span>
          <span className={`chat-preview${typing ? ' typing' : ''}`}>{preview}</span>
        </span>
        <span className="chat-signals">
          {chat.isPinned ? <span className="chat-pin-mark" data-testid="pin-mark">📌</span> : null}
          {chat.isMuted ? (
            <span title={t('chats.muted')} data-testid="muted-mark">
              🔕
            </span>
          ) : null}
          {chat.metadata?.isFavourite ? <span data-testid="favourite-mark">♥</span> : null}
          {chat.unreadCount > 0 ? <span className="chat-unread">{unreadBadge(chat.unreadCount)}</span> : null}
        </span>
      </button>
      {selecting ? (
        <button
          type="button"
          className="icon-button"
          aria-pressed={checked}
          aria-label={t(checked ? 'chats.deselectChat' : 'chats.selectChat', { name: chat.title })}
          onClick={() => onToggle(key)}
        >
          <Icon node={Check} size={14} />
        </button>
      ) : (
        <button
          type="button"
          className="icon-button"
          disabled={busy}
          aria-label={t(chat.isPinned ? 'chats.unpinChat' : 'chats.pinChat', { name: chat.title })}
          onClick={() => onPin(chat)}
        >
          <Icon node={Star} size={14} />
        </button>
      )}
    </div>
  );
});
