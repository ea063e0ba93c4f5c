// Measurements taken in the page: controls cut off by the window or by a clipping ancestor, and the
// contrast of text against the colour actually painted behind it.
import type { Page } from '@playwright/test';

export interface Clipped {
  control: string;
  why: string;
}

/**
 * Every visible button, select and input of the page, each first scrolled into view inside the
 * page's own scrolling areas the way a user would reach it, must lie wholly inside the window and inside every ancestor that clips its
 * overflow; a button must also show its whole text. Returns what does not.
 */
export function clippedControls(page: Page): Promise<Clipped[]> {
  return page.evaluate(() => {
    const found: { control: string; why: string }[] = [];
    const name = (element: Element) =>
      `${element.tagName.toLowerCase()} "${(element.getAttribute('aria-label') || element.textContent || (element as HTMLInputElement).placeholder || '').trim().slice(0, 40)}"`;
    const visible = (element: HTMLElement) => {
      const style = getComputedStyle(element);
      return element.getClientRects().length > 0 && style.visibility !== 'hidden' && !(element as HTMLInputElement).hidden;
    };
    const controls = [...document.querySelectorAll<HTMLElement>('button, select, input, textarea')].filter(
      (element) => visible(element) && !(element instanceof HTMLInputElement && element.type === 'hidden'),
    );
    const tolerance = 0.5;
    for (const control of controls) {
      control.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      // The frame fills the window and scrolls inside its page and sidebar; the window itself is not
      // meant to scroll, so what only a scrolled window would show counts as cut off.
      window.scrollTo(0, 0);
      const box = control.getBoundingClientRect();
      if (box.left < -tolerance || box.top < -tolerance || box.right > innerWidth + tolerance || box.bottom > innerHeight + tolerance) {
        found.push({ control: name(control), why: `outside the ${innerWidth} x ${innerHeight} window: ${JSON.stringify(box)}` });
        continue;
      }
      for (let parent = control.parentElement; parent && parent !== document.documentElement; parent = parent.parentElement) {
        const style = getComputedStyle(parent);
        const clipsX = style.overflowX !== 'visible';
        const clipsY = style.overflowY !== 'visible';
        if (!clipsX && !clipsY) continue;
        const outer = parent.getBoundingClientRect();
        const left = outer.left + parent.clientLeft;
        const top = outer.top + parent.clientTop;
        const right = left + parent.clientWidth;
        const bottom = top + parent.clientHeight;
        const cutX = clipsX && (box.left < left - tolerance || box.right > right + tolerance);
        const cutY = clipsY && (box.top < top - tolerance || box.bottom > bottom + tolerance);
        if (cutX || cutY) {
          found.push({ control: name(control), why: `cut by ${parent.tagName.toLowerCase()}.${[...parent.classList].join('.')}` });
          break;
        }
      }
      if (control instanceof HTMLButtonElement && control.scrollWidth > control.clientWidth + 1) {
        found.push({ control: name(control), why: `text wider than the button (${control.scrollWidth} > ${control.clientWidth})` });
      }
    }
    if (document.documentElement.scrollWidth > innerWidth) {
      found.push({ control: 'document', why: `scrolls sideways: ${document.documentElement.scrollWidth} > ${innerWidth}` });
    }
    return found;
  });
}

/**
 * Every visible control (scrolled into view inside the page's own scrolling areas, as a user reaches it)
 * whose centre shows something other than the control itself, such as a notice lying over it.
 */
export function coveredControls(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const covered: string[] = [];
    const controls = [...document.querySelectorAll<HTMLElement>('button, select, input, textarea, a[href], [role="button"], [role="tab"]')];
    for (const control of controls) {
      const style = getComputedStyle(control);
      if (control.getClientRects().length === 0 || style.visibility !== 'visible' || Number(style.opacity) === 0) continue;
      if (control instanceof HTMLInputElement && control.type === 'hidden') continue;
      control.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      window.scrollTo(0, 0);
      const box = control.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (hit && (hit === control || control.contains(hit))) continue;
      const name = (control.getAttribute('aria-label') || control.textContent || '').trim().slice(0, 40);
      const by = hit ? `${hit.tagName.toLowerCase()}.${[...hit.classList].join('.')}` : 'nothing';
      covered.push(`${control.tagName.toLowerCase()} "${name}" under ${by}`);
    }
    return covered;
  });
}

export interface Contrast {
  element: string;
  ratio: number;
  /** The ratio the text needs: 3 for large text (24 px, or 18.66 px and bold), 4.5 for the rest. */
  needed: number;
}

/**
 * Measures in the page. With a selector: the text colour of every visible element matching it. Without
 * one: every visible piece of text (each element holding a text node of its own, and the value of every
 * field), skipping controls that are disabled, whose contrast does not count. The colour is read from the
 * computed styles and set against the background actually painted behind it, translucent layers and
 * opacity blended in.
 */
function measureContrast(page: Page, selector: string | null): Promise<Contrast[]> {
  return page.evaluate((selector) => {
    // Computed colours come as rgb()/rgba(), or as color(srgb ...) with channels from 0 to 1 for a
    // colour mixed by color-mix().
    const parse = (text: string): [number, number, number, number] => {
      const match = /^(rgba?|color)\((?:srgb\s+)?([^)]+)\)$/.exec(text.trim());
      if (!match) throw new Error(`unreadable colour ${text}`);
      const parts = match[2].split(/[\s,/]+/).filter(Boolean).map(Number);
      const scale = match[1] === 'color' ? 255 : 1;
      return [parts[0] * scale, parts[1] * scale, parts[2] * scale, parts.length > 3 ? parts[3] : 1];
    };
    const luminance = ([r, g, b]: number[]) => {
      const channel = (value: number) => {
        const v = value / 255;
        return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const over = (top: number[], alpha: number, base: number[]) => [0, 1, 2].map((i) => top[i] * alpha + base[i] * (1 - alpha));
    // Translucent layers (a highlighted row) are blended over what lies under them. The root's own
    // background stands behind everything, as the canvas does.
    const backgroundOf = (element: Element): number[] => {
      const layers: number[][] = [];
      let base: number[] = parse(getComputedStyle(document.documentElement).backgroundColor);
      if (base[3] < 1) base = [255, 255, 255, 1];
      for (let node: Element | null = element; node; node = node.parentElement) {
        const colour = parse(getComputedStyle(node).backgroundColor);
        if (colour[3] >= 1) {
          base = colour;
          break;
        }
        if (colour[3] > 0) layers.push(colour);
      }
      for (const layer of layers.reverse()) base = [...over(layer, layer[3], base), 1];
      return base;
    };
    const opacityOf = (element: Element) => {
      let opacity = 1;
      for (let node: Element | null = element; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
      return opacity;
    };
    const shown = (element: Element) => {
      const rects = element.getClientRects();
      if (rects.length === 0) return false;
      // A visually hidden label (one pixel, clipped) is read by screen readers only.
      const box = element.getBoundingClientRect();
      if (box.width <= 1 || box.height <= 1) return false;
      return getComputedStyle(element).visibility === 'visible';
    };
    const inactive = (element: Element) => element.closest(':disabled, [aria-disabled="true"]') !== null;
    const describe = (element: Element, text: string) => {
      const classes = [...element.classList].slice(0, 2).join('.');
      return `${element.tagName.toLowerCase()}${classes ? `.${classes}` : ''} "${text.trim().replace(/\s+/g, ' ').slice(0, 40)}"`;
    };
    const measure = (element: Element, text: string, pseudo: string | null = null) => {
      const style = getComputedStyle(element, pseudo);
      const background = backgroundOf(element);
      // A placeholder's colour may come with an opacity of its own.
      const colour = parse(style.color);
      if (pseudo) colour[3] *= Number(style.opacity);
      const painted = over(colour, colour[3] * opacityOf(element), background);
      const [lighter, darker] = [luminance(painted), luminance(background)].sort((a, b) => b - a);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      return { element: `${describe(element, text)}${pseudo ?? ''}`, ratio: Math.round(((lighter + 0.05) / (darker + 0.05)) * 100) / 100, needed: large ? 3 : 4.5 };
    };
    if (selector !== null) {
      return [...document.querySelectorAll(selector)].filter((element) => element.getClientRects().length > 0).map((element) => measure(element, element.textContent || ''));
    }
    const found: ReturnType<typeof measure>[] = [];
    for (const element of document.body.querySelectorAll('*')) {
      if (element instanceof SVGElement || element.tagName === 'SCRIPT' || element.tagName === 'STYLE' || element.tagName === 'OPTION') continue;
      const own = [...element.childNodes]
        .filter((node) => node.nodeType === Node.TEXT_NODE)
        .map((node) => node.textContent || '')
        .join('');
      const field = element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement ? element.value : element instanceof HTMLSelectElement ? element.selectedOptions[0]?.text || '' : '';
      const text = own.trim() || field.trim();
      if (!text || !shown(element) || inactive(element)) continue;
      if (element instanceof HTMLInputElement && ['checkbox', 'radio', 'range', 'color', 'file', 'hidden'].includes(element.type)) continue;
      found.push(measure(element, text));
    }
    // A placeholder is text the operator reads while the field is empty.
    for (const field of document.body.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('input[placeholder], textarea[placeholder]')) {
      if (field.value || !field.placeholder.trim() || !shown(field) || inactive(field)) continue;
      found.push(measure(field, field.placeholder, '::placeholder'));
    }
    return found;
  }, selector);
}

/**
 * The contrast ratio (WCAG 2) of the text of every visible element matching `selector` against the
 * background painted behind it, both read from the computed styles.
 */
export function contrastOf(page: Page, selector: string): Promise<Contrast[]> {
  return measureContrast(page, selector);
}

/** Every visible text of the page whose contrast falls short of what its size needs. */
export async function lowContrastTexts(page: Page): Promise<Contrast[]> {
  return (await measureContrast(page, null)).filter(({ ratio, needed }) => ratio < needed);
}
