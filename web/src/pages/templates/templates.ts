// The templates page's rules that need no screen: the editor's starting input, attachments from
// chosen paths, the tag text, placeholder insertion at the caret and the client-side limits.

import type { MessageTemplate, MessageTemplateInput, TemplateAttachment, TemplateType } from '../../api/types';
import type { Translate } from '../../i18n/i18n';

/** The template languages, always shown in their own script whatever the interface language. */
export const TEMPLATE_LANGUAGES: readonly (readonly [string, string])[] = [
  ['en-US', 'English'],
  ['ms-MY', 'Bahasa Melayu'],
  ['zh-CN', '简体中文'],
];

/** The editor's placeholder buttons, in the order shown. */
export const PLACEHOLDERS = ['first_name', 'last_name', 'name', 'username', 'phone', 'company', 'email'] as const;

export const NAME_MAX = 120;
export const DESCRIPTION_MAX = 500;
export const MESSAGE_MAX = 4096;
export const ATTACHMENT_MAX = 10;

/** The category a new template takes when no category is listed at all. */
export const FALLBACK_CATEGORY = 'Personal';

export function languageLabel(code: string): string {
  return TEMPLATE_LANGUAGES.find(([value]) => value === code)?.[1] ?? code;
}

/** Characters as the operator sees them (code points), not UTF-16 units. */
export function characterCount(text: string): number {
  return [...text].length;
}

/** The text cut to at most `max` characters, never inside a character. */
export function limitCharacters(text: string, max: number): string {
  const characters = [...text];
  return characters.length <= max ? text : characters.slice(0, max).join('');
}

export function newInput(templateType: TemplateType, categories: string[]): MessageTemplateInput {
  return {
    name: '',
    templateType,
    category: categories[0] ?? FALLBACK_CATEGORY,
    description: '',
    message: '',
    attachments: [],
    tags: [],
    language: 'en-US',
  };
}

/** An existing template's input; it keeps its own type whichever route it is edited from. */
export function inputFrom(template: MessageTemplate): MessageTemplateInput {
  return {
    name: template.name,
    templateType: template.templateType,
    category: template.category,
    description: template.description,
    message: template.message,
    attachments: template.attachments.map((attachment) => ({ ...attachment })),
    tags: [...template.tags],
    language: template.language,
  };
}

/** A chosen file as an attachment: its last path segment as the name, the extension as the type. */
export function attachmentFromPath(path: string): TemplateAttachment {
  const segments = path.split(/[/\\]/);
  const dot = path.lastIndexOf('.');
  return {
    path,
    name: segments[segments.length - 1],
    caption: '',
    mediaType: (dot >= 0 ? path.slice(dot + 1) : path).toLowerCase(),
  };
}

/** Chosen files appended to the list, which keeps only its first ATTACHMENT_MAX entries. */
export function addAttachments(current: TemplateAttachment[], paths: string[]): TemplateAttachment[] {
  return [...current, ...paths.map(attachmentFromPath)].slice(0, ATTACHMENT_MAX);
}

/** The tags of the typed text: split at commas, each piece trimmed, empty pieces dropped. */
export function splitTags(text: string): string[] {
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

export function joinTags(tags: string[]): string {
  return tags.join(', ');
}

export interface Selection {
  start: number;
  end: number;
}

/**
 * The message with "{{name}}" put over the selection (at the end when the message area never had a
 * caret), and where the caret goes afterwards: right after the inserted text. Positions are those of
 * the text area, in UTF-16 units.
 */
export function insertPlaceholder(message: string, name: string, selection: Selection | null): { text: string; caret: number } {
  const token = `{{${name}}}`;
  const start = selection ? Math.min(selection.start, message.length) : message.length;
  const end = selection ? Math.min(Math.max(selection.end, start), message.length) : start;
  return { text: message.slice(0, start) + token + message.slice(end), caret: start + token.length };
}

/** What a card shows under its name: the description, else the message, else the media note. */
export function cardSummary(template: MessageTemplate, t: Translate): string {
  if (template.description !== '') return template.description;
  if (template.message !== '') return template.message;
  return t('templates.mediaOnly');
}

/** Whether the editor's save button may be pressed. The route's type, not the input's, asks for files. */
export function canSave(input: MessageTemplateInput, routeType: TemplateType, saving: boolean): boolean {
  if (saving || input.name.trim() === '' || input.category === '') return false;
  return routeType !== 'media' || input.attachments.length > 0;
}
