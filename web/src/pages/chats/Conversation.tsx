import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import {
  cacheChatMedia,
  chooseCampaignAttachments,
  closeWorkspaceChat,
  deleteChatMessage,
  editChatMessage,
  getChatHistory,
  listChatMessageReactions,
  markChatRead,
  openWorkspaceChat,
  saveChatWorkspaceTab,
  searchChatMessages,
  sendChatAttachment,
  sendChatText,
  setChatMessagePinned,
  setChatMessageReaction,
  setChatTyping,
} from '../../api';
import { onTelegramChatUpdate } from '../../api/events';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/i18n';
import { BotMessageSquare, CircleAlert, CircleCheck, Search, Sparkles, UserRound, X } from '../../icons';
import {
  applyReaction,
  DRAFT_SAVE_MS,
  initials,
  LIVE_MAX_WAIT_MS,
  LIVE_QUIET_MS,
  messageText,
  OLDER_TRIGGER_PX,
  PAGE_SIZE,
  SCROLL_SAVE_MS,
  STICK_TO_BOTTOM_PX,
  typeLabelKey,
  baseName,
  NOTICE_MS,
  TYPING_OFF_MS,
  type ChatAttachment,
  type ChatListItem,
  type ChatMessage,
  type ChatMetadata,
  type WorkspaceTab,
} from './chats';
import { AiChatSettingDialog } from './AiChatSettingDialog';
import { AssistantPanel } from './AssistantPanel';
import { DetailsPanel } from './DetailsPanel';
import { ForwardDialog } from './ForwardDialog';
import { Composer } from './Composer';
import { MediaViewer, type Notice } from './MediaViewer';
import { MessageList } from './MessageList';
import type { MessageHandlers, Picker } from './MessageActions';
import { copyText, insertDraft } from './panels';
import { SavedRepliesMenu } from './SavedRepliesMenu';

interface Props {
  chat: ChatListItem;
  tab: WorkspaceTab;
  enterSends: boolean;
  typing: boolean;
  onTabChange: (tab: WorkspaceTab) => void;
  onMetadataSaved: (metadata: ChatMetadata) => void;
  /** Whether this chat is still the selected one; false once another tab took its place. */
  isSelected: () => boolean;
  /** Whether this chat still has a tab; false once its tab was closed. */
  isOpen: () => boolean;
}

interface HistoryPage {
  messages: ChatMessage[];
  nextFromMessageId: string | null;
  hasMore: boolean;
}

type Panel = 'emoji' | 'savedReplies' | 'search' | 'details' | 'assistant' | 'aiSettings';

const ESTIMATE = 88;

export function Conversation({ chat, tab, enterSends, typing, onTabChange, onMetadataSaved, isSelected, isOpen }: Props) {
  const { t } = useI18n();
  const { accountId, chatId } = chat;
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [nextFrom, setNextFrom] = useState<string | null>(null);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(true);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [composer, setComposer] = useState(tab.draft);
  const [replyingTo, setReplyingTo] = useState<ChatMessage | null>(null);
  const [editing, setEditing] = useState<ChatMessage | null>(null);
  const [sending, setSending] = useState(false);
  const [alert, setAlert] = useState('');
  const [picker, setPicker] = useState<Picker | null>(null);
  const [panels, setPanels] = useState<Set<Panel>>(new Set());
  const [viewerMessage, setViewerMessage] = useState<ChatMessage | null>(null);
  const [forwardMessage, setForwardMessage] = useState<ChatMessage | null>(null);
  const [searchQuery, setSearchQuery] = useState('');
  const [searchResults, setSearchResults] = useState<ChatMessage[]>([]);
  // Files of an attach that did not go yet: the one that failed and those after it.
  const [pendingFiles, setPendingFiles] = useState<string[]>([]);
  const [notice, setNotice] = useState<{ kind: 'success' | 'error'; text: string } | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const record = useRef<WorkspaceTab>(tab);
  const savedScroll = useRef(tab.scrollPosition);
  const askedMedia = useRef(new Set<number>());
  const mediaPaths = useRef(new Map<number, string>());
  const loadCounter = useRef(0);
  const firstLoadDone = useRef(false);
  const ended = useRef(false);
  const draftTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const typingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const afterDraw = useRef<(() => void) | null>(null);
  const olderBusy = useRef(false);
  const pagingRef = useRef({ nextFrom, hasMore });
  pagingRef.current = { nextFrom, hasMore };
  const onTabChangeRef = useRef(onTabChange);
  onTabChangeRef.current = onTabChange;

  const toggle = (panel: Panel) =>
    setPanels((current) => {
      const next = new Set(current);
      if (next.has(panel)) next.delete(panel);
      else next.add(panel);
      return next;
    });
  const close = (panel: Panel) =>
    setPanels((current) => {
      const next = new Set(current);
      next.delete(panel);
      return next;
    });

  const withMediaPaths = useCallback((list: ChatMessage[]) => {
    return list.map((m) => {
      const path = m.attachment ? mediaPaths.current.get(m.attachment.fileId) : undefined;
      return path && m.attachment ? { ...m, attachment: { ...m.attachment, localPath: path, downloaded: true } } : m;
    });
  }, []);

  const nearBottom = () => {
    const el = scroller.current;
    if (!el) return true;
    return el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_TO_BOTTOM_PX;
  };

  const scrollToBottom = () => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  };

  const loadLatest = useCallback(
    async (spinner: boolean) => {
      const mine = ++loadCounter.current;
      const first = !firstLoadDone.current;
      const atBottom = first || nearBottom();
      if (spinner) setLoading(true);
      try {
        const page = (await getChatHistory(accountId, chatId, null, PAGE_SIZE)) as unknown as HistoryPage;
        if (mine !== loadCounter.current || ended.current) return;
        firstLoadDone.current = true;
        afterDraw.current = () => {
          if (first && savedScroll.current > 0) {
            if (scroller.current) scroller.current.scrollTop = savedScroll.current;
          } else if (atBottom) scrollToBottom();
        };
        setMessages(withMediaPaths(page.messages));
        setNextFrom(page.nextFromMessageId);
        setHasMore(page.hasMore);
        const newest = page.messages[page.messages.length - 1];
        if (newest && !newest.isOutgoing) markChatRead(accountId, chatId, newest.id).catch(() => {});
      } catch {
        // A failed refresh leaves the shown messages as they are.
      } finally {
        if (mine === loadCounter.current) setLoading(false);
      }
    },
    [accountId, chatId, withMediaPaths],
  );

  const saveRecord = () => {
    // The save is a full upsert: for a tab that was closed, it would put the closed tab back into the strip,
    // to reappear with the next list of tabs and after a restart.
    if (!isOpen()) return;
    saveChatWorkspaceTab(record.current as unknown as JsonObject).catch(() => {});
  };

  // Live reloads of the latest page are coalesced: a burst of updates costs one or two loads.
  const liveTimers = useRef<{ quiet: ReturnType<typeof setTimeout> | null; max: ReturnType<typeof setTimeout> | null }>({
    quiet: null,
    max: null,
  });
  const liveInFlight = useRef(false);
  const livePending = useRef(false);
  const runLive = useCallback(() => {
    const timers = liveTimers.current;
    if (timers.quiet) clearTimeout(timers.quiet);
    if (timers.max) clearTimeout(timers.max);
    timers.quiet = timers.max = null;
    if (liveInFlight.current) {
      livePending.current = true;
      return;
    }
    liveInFlight.current = true;
    void loadLatest(false).finally(() => {
      liveInFlight.current = false;
      if (livePending.current && !ended.current) {
        livePending.current = false;
        runLive();
      }
    });
  }, [loadLatest]);

  useEffect(() => {
    ended.current = false;
    let unsubscribe: (() => void) | null = null;
    openWorkspaceChat(accountId, chatId)
      .catch(() => {})
      .finally(() => {
        if (!ended.current) void loadLatest(true);
      });
    void onTelegramChatUpdate((payload) => {
      if (Number(payload.accountId) !== accountId || String(payload.chatId) !== chatId) return;
      if (payload.kind === 'updateChatAction') return;
      const timers = liveTimers.current;
      if (timers.quiet) clearTimeout(timers.quiet);
      timers.quiet = setTimeout(runLive, LIVE_QUIET_MS);
      if (!timers.max) timers.max = setTimeout(runLive, LIVE_MAX_WAIT_MS);
    }).then((stop) => {
      if (ended.current) stop();
      else unsubscribe = stop;
    });
    const timers = liveTimers.current;
    return () => {
      ended.current = true;
      unsubscribe?.();
      closeWorkspaceChat(accountId, chatId).catch(() => {});
      for (const timer of [draftTimer.current, typingTimer.current, scrollTimer.current, timers.quiet, timers.max]) {
        if (timer) clearTimeout(timer);
      }
      // The last save of a view that another tab replaced must not mark this one active again: it is sent
      // after the new tab's save and would win, so the next start would reopen the tab that was left.
      if (!isSelected()) record.current = { ...record.current, isActive: false };
      saveRecord();
      setChatTyping(accountId, chatId, false).catch(() => {});
    };
    // One view per chat key: the parent gives each chat its own view.
  }, []);

  // The media cache: photos and videos not asked for yet.
  useEffect(() => {
    const wanted = messages
      .map((m) => m.attachment)
      .filter((a): a is ChatAttachment => !!a && (a.kind === 'photo' || a.kind === 'video') && a.fileId > 0)
      .filter((a) => !askedMedia.current.has(a.fileId));
    const unique = [...new Map(wanted.map((a) => [a.fileId, a])).values()];
    if (unique.length === 0) return;
    for (const a of unique) askedMedia.current.add(a.fileId);
    cacheChatMedia(
      accountId,
      unique.map((a) => ({ fileId: a.fileId, fileName: a.fileName, kind: a.kind })),
    )
      .then((answer) => {
        for (const item of answer) mediaPaths.current.set(Number(item.fileId), String(item.path));
        if (ended.current) return;
        setMessages((current) => withMediaPaths(current));
        setViewerMessage((current) => (current ? withMediaPaths([current])[0] : current));
      })
      .catch(() => {
        for (const a of unique) askedMedia.current.delete(a.fileId);
      });
  }, [messages, accountId, withMediaPaths]);

  const virtualizer = useVirtualizer({
    count: messages.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATE,
    overscan: 8,
    getItemKey: (index) => messages[index].id,
  });

  useLayoutEffect(() => {
    const run = afterDraw.current;
    afterDraw.current = null;
    run?.();
  }, [messages]);

  const loadOlder = async () => {
    const { nextFrom: from, hasMore: more } = pagingRef.current;
    if (!more || !from || olderBusy.current) return;
    olderBusy.current = true;
    setLoadingOlder(true);
    const el = scroller.current;
    const heightBefore = el ? el.scrollHeight : 0;
    const topBefore = el ? el.scrollTop : 0;
    try {
      const page = (await getChatHistory(accountId, chatId, from, PAGE_SIZE)) as unknown as HistoryPage;
      if (ended.current) return;
      afterDraw.current = () => {
        const box = scroller.current;
        if (box) box.scrollTop = box.scrollHeight - heightBefore + topBefore;
      };
      setMessages((current) => {
        const shown = new Set(current.map((m) => m.id));
        return [...withMediaPaths(page.messages.filter((m) => !shown.has(m.id))), ...current];
      });
      setNextFrom(page.nextFromMessageId);
      setHasMore(page.hasMore);
    } catch {
      // An older page that cannot be read is simply not shown.
    } finally {
      olderBusy.current = false;
      setLoadingOlder(false);
    }
  };

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    record.current = { ...record.current, scrollPosition: el.scrollTop };
    onTabChangeRef.current(record.current);
    if (scrollTimer.current) clearTimeout(scrollTimer.current);
    scrollTimer.current = setTimeout(saveRecord, SCROLL_SAVE_MS);
    if (el.scrollTop < OLDER_TRIGGER_PX) void loadOlder();
  };

  const changeComposer = (text: string) => {
    setComposer(text);
    record.current = { ...record.current, draft: text, isActive: true };
    onTabChangeRef.current(record.current);
    if (draftTimer.current) clearTimeout(draftTimer.current);
    draftTimer.current = setTimeout(saveRecord, DRAFT_SAVE_MS);
    setChatTyping(accountId, chatId, text.trim() !== '').catch(() => {});
    if (typingTimer.current) clearTimeout(typingTimer.current);
    typingTimer.current = setTimeout(() => {
      setChatTyping(accountId, chatId, false).catch(() => {});
    }, TYPING_OFF_MS);
  };

  const upsert = (message: ChatMessage) =>
    setMessages((current) =>
      current.some((m) => m.id === message.id)
        ? current.map((m) => (m.id === message.id ? message : m))
        : [...current, message],
    );

  const showNotice: Notice = (kind, text) => {
    setNotice({ kind, text });
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  };
  useEffect(() => () => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
  }, []);

  const send = async () => {
    if (pendingFiles.length > 0 && !editing) return sendFiles(pendingFiles);
    const text = composer.trim();
    if (!text || sending) return;
    setSending(true);
    setAlert('');
    const wasEditing = editing;
    try {
      if (wasEditing) {
        const answer = (await editChatMessage(accountId, chatId, wasEditing.id, text)) as unknown as ChatMessage;
        setMessages((current) => current.map((m) => (m.id === answer.id ? answer : m)));
      } else {
        const answer = (await sendChatText(accountId, chatId, text, replyingTo?.id ?? null)) as unknown as ChatMessage;
        upsert(answer);
      }
      changeComposer('');
      setReplyingTo(null);
      setEditing(null);
      afterDraw.current = scrollToBottom;
    } catch {
      setAlert(t(wasEditing ? 'chats.editFailed' : 'chats.sendFailed'));
    } finally {
      setSending(false);
    }
  };

  const attach = async () => {
    let paths: string[];
    try {
      paths = await chooseCampaignAttachments();
    } catch {
      return;
    }
    if (!paths || paths.length === 0) return;
    await sendFiles([...pendingFiles, ...paths]);
  };

  const sendFiles = async (paths: string[]) => {
    if (sending) return;
    setSending(true);
    setAlert('');
    let sent = 0;
    try {
      for (const path of paths) {
        const answer = (await sendChatAttachment(accountId, chatId, path, composer, replyingTo?.id ?? null)) as unknown as ChatMessage;
        upsert(answer);
        sent += 1;
      }
      setPendingFiles([]);
      changeComposer('');
      setReplyingTo(null);
    } catch {
      // What went must not go twice: only the failed file and those after it wait, with the caption,
      // and the operator is told which one failed.
      const rest = paths.slice(sent);
      setPendingFiles(rest);
      setAlert(t('chats.attachFailed', { name: baseName(rest[0]) }));
    } finally {
      setSending(false);
    }
  };

  const startEdit = (message: ChatMessage) => {
    setEditing(message);
    setReplyingTo(null);
    setComposer(messageText(message));
    setPicker(null);
  };

  const closeContext = () => {
    const wasEditing = editing;
    setReplyingTo(null);
    setEditing(null);
    if (wasEditing) changeComposer('');
  };

  const pickerFor = useRef<string | null>(null);
  const openPicker = (message: ChatMessage) => {
    if (picker?.messageId === message.id) {
      setPicker(null);
      pickerFor.current = null;
      return;
    }
    setAlert('');
    setPicker({ messageId: message.id, emojis: [], loading: true });
    pickerFor.current = message.id;
    listChatMessageReactions(accountId, chatId, message.id)
      .then((emojis) => {
        if (pickerFor.current === message.id) setPicker({ messageId: message.id, emojis, loading: false });
      })
      .catch(() => {
        if (pickerFor.current !== message.id) return;
        pickerFor.current = null;
        setPicker(null);
        setAlert(t('chats.reactionFailed'));
      });
  };

  const react = (message: ChatMessage, emoji: string) => {
    const remove = message.reactions.some((r) => r.emoji === emoji && r.chosen);
    setPicker(null);
    pickerFor.current = null;
    setAlert('');
    const before = message;
    setMessages((current) =>
      current.map((m) => (m.id === message.id ? { ...m, reactions: applyReaction(m.reactions, emoji, remove) } : m)),
    );
    setChatMessageReaction(accountId, chatId, message.id, emoji, remove).catch(() => {
      setMessages((current) => current.map((m) => (m.id === before.id ? before : m)));
      setAlert(t('chats.reactionFailed'));
    });
  };

  const togglePin = (message: ChatMessage) => {
    const pinned = !message.isPinned;
    setMessages((current) => current.map((m) => (m.id === message.id ? { ...m, isPinned: pinned } : m)));
    setChatMessagePinned(accountId, chatId, message.id, pinned).catch(() => {
      setMessages((current) => current.map((m) => (m.id === message.id ? { ...m, isPinned: message.isPinned } : m)));
      setAlert(t('chats.messagePinFailed'));
    });
  };

  const remove = (message: ChatMessage) => {
    if (!window.confirm(t('chats.deleteConfirm'))) return;
    setAlert('');
    deleteChatMessage(accountId, chatId, message.id, message.canDeleteForAll)
      .then(() => setMessages((current) => current.filter((m) => m.id !== message.id)))
      .catch(() => setAlert(t('chats.deleteFailed')));
  };

  const copy = (message: ChatMessage) => copyText(messageText(message));

  const runSearch = () => {
    if (!searchQuery.trim()) {
      setSearchResults([]);
      return;
    }
    searchChatMessages(accountId, chatId, searchQuery)
      .then((found) => setSearchResults(found as unknown as ChatMessage[]))
      .catch(() => {});
  };

  const showResult = (message: ChatMessage) => {
    const index = messages.findIndex((m) => m.id === message.id);
    if (index >= 0) {
      virtualizer.scrollToIndex(index, { align: 'center' });
    }
    setPanels((current) => {
      const next = new Set(current);
      next.delete('search');
      return next;
    });
  };

  const headerLine = typing ? t('chats.typing') : `${chat.accountLabel} · ${t(typeLabelKey(chat.chatType))}`;
  const handlers: MessageHandlers = {
    openPicker,
    react,
    togglePin,
    remove,
    copy,
    startEdit,
    reply: (message) => {
      setReplyingTo(message);
      setEditing(null);
    },
    forward: setForwardMessage,
  };

  return (
    <div className="conversation">
      <header className="conversation-header">
        <span className="chat-avatar" aria-hidden="true">
          {initials(chat.title)}
        </span>
        <div className="conversation-title">
          <h2>{chat.title}</h2>
          <span className={typing ? 'typing' : 'muted'} data-testid="conversation-subtitle">
            {headerLine}
          </span>
        </div>
        <div className="conversation-actions">
          <button
            type="button"
            className={`icon-button${panels.has('assistant') ? ' active' : ''}`}
            aria-label="AI Message Assistant"
            aria-pressed={panels.has('assistant')}
            onClick={() => toggle('assistant')}
          >
            <Icon node={Sparkles} size={16} />
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label="AI Auto Reply settings"
            aria-pressed={panels.has('aiSettings')}
            onClick={() => toggle('aiSettings')}
          >
            <Icon node={BotMessageSquare} size={16} />
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={t('chats.searchMessages')}
            aria-pressed={panels.has('search')}
            onClick={() => toggle('search')}
          >
            <Icon node={Search} size={16} />
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={t('chats.chatDetails')}
            aria-pressed={panels.has('details')}
            onClick={() => toggle('details')}
          >
            <Icon node={UserRound} size={16} />
          </button>
        </div>
      </header>
      {panels.has('search') ? (
        <div className="conversation-search">
          <input
            autoFocus
            type="search"
            placeholder={t('chats.searchMessagesPlaceholder')}
            value={searchQuery}
            onChange={(e) => setSearchQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') runSearch();
            }}
          />
          <button type="button" className="button" onClick={runSearch}>
            {t('common.search')}
          </button>
          <ul>
            {searchResults.map((m) => (
              <li key={m.id}>
                <button type="button" onClick={() => showResult(m)}>
                  <strong>{m.senderName}</strong> <span>{m.text}</span>{' '}
                  <span className="muted">
                    {new Date(m.date * 1000).toLocaleDateString(undefined, { month: 'short', day: 'numeric' })}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {alert ? (
        <div className="chat-alert" role="alert">
          <span>{alert}</span>
          <button type="button" className="icon-button" aria-label={t('common.close')} onClick={() => setAlert('')}>
            <Icon node={X} size={14} />
          </button>
        </div>
      ) : null}
      <div className="conversation-body">
        <MessageList
          messages={messages}
          scroller={scroller}
          virtualizer={virtualizer}
          hasMore={hasMore}
          loading={loading}
          loadingOlder={loadingOlder}
          picker={picker}
          handlers={handlers}
          onScroll={onScroll}
          onLoadOlder={() => void loadOlder()}
          onView={setViewerMessage}
        />
        {panels.has('assistant') ? (
          <AssistantPanel
            accountId={accountId}
            chatId={chatId}
            messages={messages}
            composer={composer}
            onInsert={(text) => changeComposer(insertDraft(composer, text))}
            onReplace={changeComposer}
            onClose={() => close('assistant')}
          />
        ) : null}
        {panels.has('details') ? (
          <DetailsPanel metadata={chat.metadata} onSaved={onMetadataSaved} onClose={() => close('details')} />
        ) : null}
      </div>
      {panels.has('aiSettings') ? (
        <AiChatSettingDialog accountId={accountId} chatId={chatId} title={chat.title} onClose={() => close('aiSettings')} />
      ) : null}
      {forwardMessage ? (
        <ForwardDialog
          message={forwardMessage}
          onClose={() => setForwardMessage(null)}
          onForwarded={(target) => showNotice('success', t('chats.forwardedTo', { name: target.title }))}
        />
      ) : null}
      {viewerMessage?.attachment ? (
        <MediaViewer
          message={viewerMessage as ChatMessage & { attachment: ChatAttachment }}
          onClose={() => setViewerMessage(null)}
          onNotice={showNotice}
        />
      ) : null}
      {notice ? (
        <div className={`toast toast-${notice.kind} chat-notice`} role={notice.kind === 'error' ? 'alert' : 'status'} data-testid="chat-notice">
          <Icon node={notice.kind === 'error' ? CircleAlert : CircleCheck} size={18} />
          <span className="toast-message">{notice.text}</span>
          <button type="button" className="icon-button" aria-label={t('common.close')} onClick={() => setNotice(null)}>
            <Icon node={X} size={16} />
          </button>
        </div>
      ) : null}
      <Composer
        text={composer}
        files={pendingFiles}
        sending={sending}
        enterSends={enterSends}
        replyingTo={replyingTo}
        editing={editing}
        emojiOpen={panels.has('emoji')}
        assistantOpen={panels.has('assistant')}
        menu={
          panels.has('savedReplies') ? (
            <SavedRepliesMenu
              onPick={(text) => {
                changeComposer(text);
                close('savedReplies');
              }}
              onClose={() => close('savedReplies')}
            />
          ) : null
        }
        onChange={changeComposer}
        onSend={() => void send()}
        onAttach={() => void attach()}
        onCloseContext={closeContext}
        onDiscardFiles={() => setPendingFiles([])}
        onToggleEmoji={() => toggle('emoji')}
        onToggleSavedReplies={() => toggle('savedReplies')}
        onToggleAssistant={() => toggle('assistant')}
      />
    </div>
  );
}

